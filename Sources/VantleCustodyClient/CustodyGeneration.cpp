/*
 * Reads and renews the file whose identity tells cache readers that custody may have changed. A
 * reader compares two tokens for equality; a writer swaps in a new file through bump.
 */
#include "VantleCustodyClient/CustodyGeneration.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <array>
#include <string>

namespace vantle::CustodyGeneration {

std::filesystem::path defaultPath(const std::filesystem::path& home) { return Locations::custodyGeneration(home); }

std::optional<Token> token(const std::filesystem::path& file) {
    const auto status = FileStatus::ofEntry(file);
    if (!status || !status->isRegular()) return std::nullopt;
    return Token{static_cast<std::int64_t>(status->device), status->inode, status->modified.seconds, status->modified.nanoseconds};
}

// The client also calls this from a destructor, possibly while another exception unwinds, so
// nothing may escape.
void bump(const std::filesystem::path& file) noexcept {
    try {
        // The folder reached from the home without following a link; the new file made and
        // renamed into place inside it.
        HomeFolder folder = HomeFolder::open(file.parent_path(), PrivateFiles::directoryMode);
        folder.setOwnNames([](std::string_view name) { return name.starts_with(".custody-generation-"); });
        std::array<std::uint8_t, 16> content{};
        SecureRandom::fill(content.data(), content.size());
        // The random part keeps two bumps running at once from choosing the same temporary name.
        const std::string temporary = ".custody-generation-" + Uuid::randomUppercase();
        {
            // The inner block closes the file before the rename. The write's result is ignored
            // because a short file still has a new identity.
            FileDescriptor descriptor = folder.createNew(temporary, 0600);
            (void)Descriptors::writeOnce(descriptor.get(), content.data(), content.size());
        }
        try {
            folder.replace(temporary, folder, file.filename().string());
        } catch (...) {
            // If this throws too, the outer handler catches it.
            folder.remove(temporary);
        }
    } catch (...) {
        // A bump never fails visibly; the old generation stays in place.
    }
}

}  // namespace vantle::CustodyGeneration
