// Ed25519 keys from a seed and the OpenSSH forms of them, checked against RFC 8032's first test
// vector and against ssh-keygen reading the private key text back.

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Ed25519.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SshKeyEncoding.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantle {
namespace {

SecretBytes seedOf(const std::string& hex) { return *Hex::decodeSecret(hex); }

TEST(Ed25519, GivesTheRfc8032PublicKeyOfTheSeed) {
    const SecretBytes seed = seedOf("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    EXPECT_EQ(Hex::encode(Ed25519::publicKey(seed)), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    EXPECT_THROW(Ed25519::publicKey(seedOf("00")), CryptoError);
}

TEST(SshKeyEncoding, WritesAPrivateKeyTextThatSshKeygenReadsAsTheSameKey) {
    testing::TemporaryFolder scratch("vt-sshkey");
    const SecretBytes seed = Ed25519::randomSeed();
    const SecretBytes keyText = SshKeyEncoding::ed25519PrivateKeyText(seed);
    const auto file = scratch.path() / "key";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(keyText.data()), static_cast<std::streamsize>(keyText.size()));
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ChildProcessOptions options;
    options.executable = "/usr/bin/ssh-keygen";
    options.arguments = {"-y", "-f", file.string()};
    const auto result = ChildProcess::run(options, {}, std::chrono::seconds(10));
    ASSERT_EQ(result.status.code, 0) << std::string(result.standardError.begin(), result.standardError.end());
    const std::string printed(result.standardOutput.begin(), result.standardOutput.end());
    const std::string line = SshKeyEncoding::ed25519PublicKeyLine(Ed25519::publicKey(seed));
    EXPECT_EQ(printed.substr(0, line.size()), line);
    EXPECT_EQ(line.size(), std::string("ssh-ed25519 ").size() + 68);
}

TEST(SshKeyEncoding, ReadsOnlyCanonicalPaddedBase64) {
    const struct {
        const char* text;
        std::optional<std::string> hex;
    } cases[] = {
        {"", std::string("")},       {"AAAA", std::string("000000")},
        {"AA==", std::string("00")}, {"AAA=", std::string("0000")},
        {"AB==", std::nullopt},                               // bits set past the data
        {"AAB=", std::nullopt},      {"AA", std::nullopt},    // unpadded
        {"A===", std::nullopt},      {"AA=A", std::nullopt},  // padding in the middle
        {"AA==AAAA", std::nullopt},  {"AA-_", std::nullopt},  // the URL alphabet
        {"AA A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = Base64::decode(c.text);
        ASSERT_EQ(decoded.has_value(), c.hex.has_value());
        if (decoded) {
            EXPECT_EQ(Hex::encode(*decoded), *c.hex);
            EXPECT_EQ(Base64::encode(*decoded), c.text);
        }
    }
}

}  // namespace
}  // namespace vantle
