#include "Vantle/Assist/SSHKeys.h"

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <array>
#include <exception>

namespace vantle::SSHKeys {

namespace {

constexpr std::array keyFiles{".ssh/id_ed25519.pub", ".ssh/id_rsa.pub", ".ssh/id_ecdsa.pub"};

}  // namespace

std::optional<std::string> operatorPublicKey(const std::filesystem::path& home) {
    for (const char* name : keyFiles) {
        Bytes bytes;
        try {
            bytes = PrivateFiles::read(home / name, maximumKeyFileBytes);
        } catch (const std::exception&) {
            continue;
        }
        const std::string text = stringOf(bytes);
        if (!Unicode::isValidUTF8(text)) continue;
        if (std::string line = Unicode::trimmingWhitespaceAndNewlines(text); !line.empty()) return line;
    }
    return std::nullopt;
}

std::optional<std::string> operatorPublicKey() {
    const std::optional<std::filesystem::path> home = UserFolders::homeIfKnown();
    if (!home) return std::nullopt;
    return operatorPublicKey(*home);
}

}  // namespace vantle::SSHKeys
