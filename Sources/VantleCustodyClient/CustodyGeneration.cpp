#include "VantleCustodyClient/CustodyGeneration.h"

#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/SecureRandom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace vantle::CustodyGeneration {

namespace {

// A fresh random UUID (version 4) in its upper-case text form.
std::string upperCaseUUID() {
    std::array<std::uint8_t, 16> bytes {};
    SecureRandom::fill(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

void createFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0) break;
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) (void)::mkdir(it->c_str(), 0700);
}

}  // namespace

std::filesystem::path defaultURL(const std::filesystem::path& home) { return Locations::custodyGeneration(home); }

std::optional<Token> token(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Token{static_cast<std::int64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                 static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

void bump(const std::filesystem::path& file) noexcept {
    try {
        const std::filesystem::path folder = file.parent_path();
        createFolders(folder);
        std::array<std::uint8_t, 16> content {};
        SecureRandom::fill(content.data(), content.size());
        const std::filesystem::path temporary = folder / (".custody-generation-" + upperCaseUUID());
        const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) return;
        (void)!::write(descriptor, content.data(), content.size());
        ::close(descriptor);
        if (::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
    } catch (...) {
        // A bump never fails visibly; the old generation stays in place.
    }
}

}  // namespace vantle::CustodyGeneration
