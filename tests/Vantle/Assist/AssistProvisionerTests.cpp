// The admitted-keys file of assist grants: only one well-formed key line for a valid grant id is
// ever written, a grant's lines are found and removed by an exact tag, and every other line comes
// back byte for byte.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AssistEmbeddedServer.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "Vantle/Assist/AssistError.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
namespace fs = std::filesystem;

std::string block(const std::string& id, const std::string& key) {
    return "# vantle-assist " + id + "\nrestrict,pty " + key + " # vantle-assist=" + id + "\n";
}

TEST(AssistProvisioner, RefusesAnythingButOneKeyLineForAValidGrantIdAndLeavesTheFileAlone) {
    testing::TemporaryFolder folder("vt-keys");
    const AssistProvisioner provisioner(folder.path());
    const std::string key = keyLine();
    provisioner.installAuthorizedKey(key, "g0");
    const std::string before = provisioner.contents();

    struct Case {
        const char* situation;
        std::string key;
        std::string grantId;
        std::string_view message;
    };
    const std::string keyMessage(AssistProvisioner::malformedKeyMessage);
    const std::string idMessage(AssistProvisioner::invalidGrantIdMessage);
    for (const Case& c : {
             Case{"line feed inside the key", keyLine().insert(12, "\n"), "g1", keyMessage},
             Case{"line feed before a second line", key + "\nssh-ed25519 AAAA evil", "g1", keyMessage},
             Case{"carriage return inside", key + "\rrestrict", "g1", keyMessage},
             Case{"NUL inside", key + std::string(1, '\0') + "x", "g1", keyMessage},
             Case{"tab inside", "ssh-ed25519\t" + key.substr(12), "g1", keyMessage},
             Case{"two keys on one line", key + " " + key, "g1", keyMessage},
             Case{"options prefix", "command=\"/bin/sh\" " + key, "g1", keyMessage},
             Case{"unknown key type", "ssh-dss " + key.substr(12), "g1", keyMessage},
             Case{"body of another type", "ssh-rsa " + key.substr(12), "g1", keyMessage},
             Case{"body not base64", "ssh-ed25519 AAAA$$$$", "g1", keyMessage},
             Case{"type alone", "ssh-ed25519", "g1", keyMessage},
             Case{"empty key", "  \n", "g1", keyMessage},
             Case{"grant id with a newline", key, "g1\nrestrict " + key, idMessage},
             Case{"grant id with a blank", key, "g 1", idMessage},
             Case{"grant id with a slash", key, "g/1", idMessage},
             Case{"empty grant id", key, "", idMessage},
             Case{"129-byte grant id", key, std::string(129, 'a'), idMessage},
         }) {
        SCOPED_TRACE(c.situation);
        try {
            provisioner.installAuthorizedKey(c.key, c.grantId);
            ADD_FAILURE() << "must be refused";
        } catch (const AssistError& error) {
            EXPECT_EQ(error.kind(), AssistError::Case::invalid);
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(provisioner.contents(), before);
    }
    EXPECT_TRUE(isValidGrantIdentifier(std::string(128, 'a')));
    EXPECT_FALSE(isValidGrantIdentifier("g:1"));
}

// A key line of the type over a blob of these SSH strings, then the bytes of `after`.
std::string wireLine(const std::string& type, const std::vector<Bytes>& fields, const Bytes& after = {}) {
    Bytes blob;
    for (const Bytes& field : fields) AssistEmbeddedServer::appendSSHField(field, blob);
    blob.insert(blob.end(), after.begin(), after.end());
    return type + " " + Base64::encode(ByteView(blob));
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(AssistProvisioner, OnlyAWholeKeyOfItsTypeIsApproved) {
    testing::TemporaryFolder folder("vt-keys");
    const AssistProvisioner provisioner(folder.path());

    std::vector<std::string> whole = otherKeyTypeLines;
    whole.push_back(keyLine());
    whole.push_back(keyLine("ssh-ed25519", 9, "bo@laptop"));
    for (const std::string& key : whole) {
        SCOPED_TRACE(key);
        EXPECT_EQ(AssistProvisioner::normalizedKeyLine(key), key);
        EXPECT_NO_THROW(provisioner.installAuthorizedKey(key, "g1"));
    }

    // The P-256 key's own fields, to take apart.
    const Bytes p256 = *Base64::decode(otherKeyTypeLines[0].substr(20));
    const Bytes point(p256.end() - 65, p256.end());
    Bytes offCurve = point;
    offCurve.back() ^= 1;
    const Bytes exponent{1, 0, 1};
    Bytes modulus(129, 0xc5);
    modulus[0] = 0;
    std::string rsaPastItsData = otherKeyTypeLines[3];
    rsaPastItsData[rsaPastItsData.size() - 3] = 'x';  // "Gw==" to "Gx==": a bit set past the last byte

    const std::string before = provisioner.contents();
    struct Case {
        const char* situation;
        std::string key;
    };
    for (const Case& c : {
             Case{"an Ed25519 type and no key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA=="},
             Case{"a 31-byte Ed25519 key", wireLine("ssh-ed25519", {bytesOf("ssh-ed25519"), Bytes(31, 7)})},
             Case{"a byte after the Ed25519 key", wireLine("ssh-ed25519", {bytesOf("ssh-ed25519"), Bytes(32, 7)}, {0})},
             Case{"a P-256 key under the P-384 type",
                  wireLine("ecdsa-sha2-nistp384", {bytesOf("ecdsa-sha2-nistp384"), bytesOf("nistp256"), point})},
             Case{"a curve name of another type",
                  wireLine("ecdsa-sha2-nistp256", {bytesOf("ecdsa-sha2-nistp256"), bytesOf("nistp384"), point})},
             Case{"a point off the curve",
                  wireLine("ecdsa-sha2-nistp256", {bytesOf("ecdsa-sha2-nistp256"), bytesOf("nistp256"), offCurve})},
             Case{"no point", wireLine("ecdsa-sha2-nistp256", {bytesOf("ecdsa-sha2-nistp256"), bytesOf("nistp256")})},
             Case{"a field after the point",
                  wireLine("ecdsa-sha2-nistp256", {bytesOf("ecdsa-sha2-nistp256"), bytesOf("nistp256"), point, Bytes{1}})},
             Case{"an RSA key without its modulus", wireLine("ssh-rsa", {bytesOf("ssh-rsa"), exponent})},
             Case{"an RSA modulus that reads negative", wireLine("ssh-rsa", {bytesOf("ssh-rsa"), exponent, Bytes(128, 0xc5)})},
             Case{"an RSA modulus of zero", wireLine("ssh-rsa", {bytesOf("ssh-rsa"), exponent, Bytes{}})},
             Case{"a field after the RSA modulus", wireLine("ssh-rsa", {bytesOf("ssh-rsa"), exponent, modulus, Bytes{1}})},
             Case{"base64 with a bit set past its data", rsaPastItsData},
         }) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(AssistProvisioner::normalizedKeyLine(c.key), std::nullopt);
        try {
            provisioner.installAuthorizedKey(c.key, "g2");
            ADD_FAILURE() << "must be refused";
        } catch (const AssistError& error) {
            EXPECT_EQ(error.message(), AssistProvisioner::malformedKeyMessage);
        }
        EXPECT_EQ(provisioner.contents(), before);
    }
    // The fields of the modulus case above make a whole key once it is read as positive.
    EXPECT_TRUE(AssistProvisioner::normalizedKeyLine(wireLine("ssh-rsa", {bytesOf("ssh-rsa"), exponent, modulus})));
}

TEST(AssistProvisioner, StoresTheTrimmedKeyAsOneBlockAtTheEnd) {
    testing::TemporaryFolder folder("vt-keys");
    const fs::path dir = folder.path() / "Vidaze" / "v1";
    const AssistProvisioner provisioner(dir);
    const std::string key = otherKeyTypeLines[0] + " bo@laptop";
    provisioner.installAuthorizedKey("  " + key + " \n", "g1");
    EXPECT_EQ(readText(dir / "authorized_keys"), block("g1", key));
    EXPECT_EQ(modeOf(dir / "authorized_keys"), 0600);
    EXPECT_EQ(modeOf(dir), 0700);

    const std::string other = keyLine("ssh-ed25519", 5);
    provisioner.installAuthorizedKey(other, "g2");
    provisioner.installAuthorizedKey(key, "g1");
    EXPECT_EQ(provisioner.contents(), block("g2", other) + block("g1", key)) << "installing again moves the block to the end";

    // A last line without its line feed does not run into the marker.
    writeText(dir / "authorized_keys", "ssh-ed25519 AAAAown");
    provisioner.installAuthorizedKey(key, "g3");
    EXPECT_EQ(provisioner.contents(), "ssh-ed25519 AAAAown\n" + block("g3", key));
}

TEST(AssistProvisioner, RemovesOnlyTheGrantsOwnLinesByAnExactTag) {
    testing::TemporaryFolder folder("vt-keys");
    const AssistProvisioner provisioner(folder.path());
    const std::string key = keyLine();
    const std::string own = "ssh-ed25519 AAAAown me@home\r\n\n# a comment\r\n";
    const std::string g10 = block("g10", key);
    const std::string tagMidLine = "from=\"x\" ssh-ed25519 AAAA # vantle-assist=g1 trailing words\n";
    writeText(folder.path() / "authorized_keys", own + block("g1", key) + g10 + tagMidLine + "\n");

    EXPECT_TRUE(provisioner.hasAuthorizedKey("g1"));
    EXPECT_TRUE(provisioner.hasAuthorizedKey("g10"));
    EXPECT_FALSE(provisioner.hasAuthorizedKey("g"));
    provisioner.removeAuthorizedKey("g1");
    EXPECT_EQ(provisioner.contents(), own + g10 + "\n") << "g10's block and the person's lines stay byte for byte";
    EXPECT_FALSE(provisioner.hasAuthorizedKey("g1")) << "g10's tag is not g1's";
    EXPECT_TRUE(provisioner.hasAuthorizedKey("g10"));

    provisioner.removeAuthorizedKey("absent");
    EXPECT_EQ(provisioner.contents(), own + g10 + "\n");

    writeText(folder.path() / "authorized_keys", "# vantle-assist g5\n");
    EXPECT_FALSE(provisioner.hasAuthorizedKey("g5")) << "the marker alone does not count";

    EXPECT_EQ(AssistProvisioner::strip("g1", "# vantle-assist g1\r\nx # vantle-assist=g1\r\nkeep\r\n"), "keep\r\n");
    EXPECT_EQ(AssistProvisioner::strip("g1", "# vantle-assist g10\nkeep"), "# vantle-assist g10\nkeep");

    // Without a file there is nothing to remove and nothing is made.
    testing::TemporaryFolder empty("vt-keys");
    AssistProvisioner(empty.path()).removeAuthorizedKey("g1");
    EXPECT_FALSE(fs::exists(empty.path() / "authorized_keys"));
    EXPECT_FALSE(AssistProvisioner(empty.path()).hasAuthorizedKey("g1"));
}

}  // namespace
}  // namespace vantle
