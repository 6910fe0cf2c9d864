#include "VantleCustodyClient/CustodyGeneration.h"

#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/FileDescriptor.h"
#include "VantlePlatform/FileStatus.h"
#include "VantlePlatform/HomeFolder.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/SecureRandom.h"

#include <array>
#include <string>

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

}  // namespace

std::filesystem::path defaultURL(const std::filesystem::path& home) { return Locations::custodyGeneration(home); }

std::optional<Token> token(const std::filesystem::path& file) {
    const auto status = FileStatus::ofEntry(file);
    if (!status || !status->isRegular()) return std::nullopt;
    return Token{static_cast<std::int64_t>(status->device), status->inode, status->modified.seconds, status->modified.nanoseconds};
}

void bump(const std::filesystem::path& file) noexcept {
    try {
        // The folder reached from the home without following a link; the new file made and
        // renamed into place inside it.
        HomeFolder folder = HomeFolder::open(file.parent_path(), PrivateFiles::directoryMode);
        folder.setOwnNames([](std::string_view name) { return name.starts_with(".custody-generation-"); });
        std::array<std::uint8_t, 16> content {};
        SecureRandom::fill(content.data(), content.size());
        const std::string temporary = ".custody-generation-" + upperCaseUUID();
        {
            FileDescriptor descriptor = folder.createNew(temporary, 0600);
            (void)Descriptors::writeOnce(descriptor.get(), content.data(), content.size());
        }
        try {
            folder.replace(temporary, folder, file.filename().string());
        } catch (...) {
            folder.remove(temporary);
        }
    } catch (...) {
        // A bump never fails visibly; the old generation stays in place.
    }
}

}  // namespace vantle::CustodyGeneration
