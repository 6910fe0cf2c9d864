#include "Vantle/Assist/AssistStoreFolder.h"

#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string>

namespace vantle {

std::filesystem::path assistStoreDefaultDirectory() { return UserFolders::vantleSupport() / "Vidaze" / "v1"; }

namespace AssistStoreFolder {

HomeFolder secure(const std::filesystem::path& directory, const std::string& notDirectory) {
    try {
        HomeFolder folder = HomeFolder::open(directory, PrivateFiles::directoryMode);
        folder.requirePrivateMode(PrivateFiles::ModePolicy::tighten);
        return folder;
    } catch (const PrivateFileError& error) {
        if (error.kind() == PrivateFileError::Case::notDirectory) throw AssistError::io(notDirectory);
        throw;
    } catch (const SystemError& error) {
        if (error.errorNumber() == ENOTDIR) throw AssistError::io(notDirectory);
        throw;
    }
}

HomeFolder secure(const std::filesystem::path& directory) {
    return secure(directory, "Assist store path is not a directory: " + directory.string());
}

std::optional<HomeFolder> openIfExists(const std::filesystem::path& directory) {
    try {
        return HomeFolder::openIfExists(directory);
    } catch (const PrivateFileError& error) {
        // A plain file or a link where the folder should be holds no store file.
        if (error.kind() == PrivateFileError::Case::notDirectory) return std::nullopt;
        throw;
    } catch (const SystemError& error) {
        if (error.errorNumber() == ENOTDIR) return std::nullopt;
        throw;
    }
}

std::optional<Bytes> readIfExists(const std::filesystem::path& directory, std::string_view name) {
    const std::optional<HomeFolder> folder = openIfExists(directory);
    if (!folder) return std::nullopt;
    return folder->readIfExists(name, maximumFileBytes);
}

void write(const HomeFolder& folder, std::string_view name, ByteView bytes) {
    folder.writeAtomically(name, bytes, PrivateFiles::fileMode);
    // The temporary file is made 0600, and the rename keeps it; set it once more on the name so a
    // mode failure is reported, as every store of this folder promises.
    folder.setFileMode(name, PrivateFiles::fileMode);
}

void removeIfExists(const std::filesystem::path& directory, std::string_view name) {
    std::optional<HomeFolder> folder = HomeFolder::openIfExists(directory);
    if (!folder) return;
    folder->setOwnNames([own = std::string(name)](std::string_view candidate) { return candidate == own; });
    (void)folder->remove(name);
}

namespace {

std::filesystem::path folderOf(const std::optional<std::filesystem::path>& directory) {
    return directory ? *directory : assistStoreDefaultDirectory();
}

}  // namespace

std::optional<nlohmann::json> readObject(const std::optional<std::filesystem::path>& directory, std::string_view name) {
    try {
        const std::optional<Bytes> bytes = readIfExists(folderOf(directory), name);
        if (!bytes) return std::nullopt;
        nlohmann::json document = nlohmann::json::parse(bytes->begin(), bytes->end());
        if (!document.is_object()) return std::nullopt;
        return document;
    } catch (...) {
        return std::nullopt;
    }
}

void writeObject(const std::optional<std::filesystem::path>& directory, std::string_view name, const nlohmann::json& object) noexcept {
    try {
        const std::optional<HomeFolder> folder = HomeFolder::openIfExists(folderOf(directory));
        if (!folder) return;
        const std::string text = object.dump();
        write(*folder, name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (...) {
        // Best effort: the old file stays.
    }
}

void removeObject(const std::optional<std::filesystem::path>& directory, std::string_view name) noexcept {
    try {
        removeIfExists(folderOf(directory), name);
    } catch (...) {
        // Best effort: the file stays.
    }
}

}  // namespace AssistStoreFolder

}  // namespace vantle
