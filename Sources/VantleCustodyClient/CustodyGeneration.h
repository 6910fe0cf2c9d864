#pragma once

// The one shared sign that custody may have changed: a small file that every custody write
// through the broker client replaces before and after the write. Only the file's identity
// matters (device, inode, modification time); its 16 random bytes are never read. Readers that
// cache custody answers use an answer only while the file is still the one they saw.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantle::CustodyGeneration {

struct Token {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const Token&, const Token&) = default;
};

// home + the support folder + "ResidentRead/v1/custody-generation".
std::filesystem::path defaultPath(const std::filesystem::path& home);

// The regular file's identity (symbolic links are not followed); nothing for a missing file,
// a folder, a link or any error.
std::optional<Token> token(const std::filesystem::path& file);

// Puts a new file in place by an atomic rename, so the token changes even within one clock
// tick. Never fails visibly: a failed bump leaves the old generation and no temporary file.
void bump(const std::filesystem::path& file) noexcept;

}  // namespace vantle::CustodyGeneration
