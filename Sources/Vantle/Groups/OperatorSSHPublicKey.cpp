/*
 * Looks through the person's .ssh folder for a usable public key line and returns the first one
 * found. Each candidate is read under a size limit, cut to its first line by firstLine() and
 * accepted by its prefix alone.
 */
#include "Vantle/Groups/OperatorSSHPublicKey.h"

#include "VantlePlatform/HomeFolder.h"
#include "VantlePlatform/UserFolders.h"

#include <array>
#include <string_view>

namespace vantle::OperatorSSHPublicKey {

namespace {

constexpr std::size_t maximumKeyFileBytes = 64 * 1024;

std::string firstLine(const Bytes& bytes) {
    std::string text(bytes.begin(), bytes.end());
    // "ssh-rsa AAAA me\r\nmore" becomes "ssh-rsa AAAA me"; text without a newline is kept whole
    // before trimming.
    const auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> find() {
    try {
        const std::optional<HomeFolder> folder = HomeFolder::openIfExists(UserFolders::home() / ".ssh");
        if (!folder) return std::nullopt;
        for (std::string_view name : std::array<std::string_view, 3>{"id_ed25519.pub", "id_ecdsa.pub", "id_rsa.pub"}) {
            try {
                const std::optional<Bytes> bytes = folder->readIfExists(name, maximumKeyFileBytes);
                if (!bytes) continue;
                const std::string line = firstLine(*bytes);
                // rfind with position 0 tests only the start; a line failing both tests moves on
                // to the next name.
                if (line.rfind("ssh-", 0) == 0 || line.rfind("ecdsa-", 0) == 0) return line;
            } catch (const std::exception&) {
                // A link or an unreadable file in one place does not hide a key in the next.
            }
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace vantle::OperatorSSHPublicKey
