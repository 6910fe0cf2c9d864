#include "Vantle/Assist/AssistTrustFolder.h"

#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleAssistProtocol/AssistSSH.h"
#include "Vantle/Assist/AssistError.h"

namespace vantle {

// The command-line tool reads the outbound grants where the store writes them.
static_assert(AssistSSH::storeFolder == AssistTrustFolder::assistRecords);
static_assert(AssistSSH::storeFileName == OutboundAssistStore::fileName);

AssistTrustFolder AssistTrustFolder::inProtectedState(std::filesystem::path relative) {
    return AssistTrustFolder(std::move(relative), false, std::string());
}

AssistTrustFolder AssistTrustFolder::plain(std::filesystem::path directory, std::string notDirectory) {
    return AssistTrustFolder(std::move(directory), true, std::move(notDirectory));
}

AssistTrustFolder AssistTrustFolder::assist(std::optional<std::filesystem::path> plainDirectory) {
    if (!plainDirectory) return inProtectedState(std::filesystem::path(assistRecords));
    std::string sentence = "Assist store path is not a directory: " + plainDirectory->string();
    return plain(std::move(*plainDirectory), std::move(sentence));
}

std::filesystem::path AssistTrustFolder::path() const { return plain_ ? location_ : ProtectedFolder::pathOf(location_); }

AssistTrustFolder::Open AssistTrustFolder::open() const {
    if (plain_) return Open(AssistStoreFolder::secure(location_, notDirectory_));
    return Open(ProtectedFolder::open(location_));
}

std::optional<AssistTrustFolder::Open> AssistTrustFolder::openIfExists() const {
    if (!plain_) return open();
    std::optional<HomeFolder> folder = AssistStoreFolder::openIfExists(location_);
    if (!folder) return std::nullopt;
    return Open(std::move(*folder));
}

const std::filesystem::path& AssistTrustFolder::Open::path() const noexcept {
    if (const auto* home = std::get_if<HomeFolder>(&folder_)) return home->path();
    return std::get<ProtectedFolder>(folder_).path();
}

std::optional<Bytes> AssistTrustFolder::Open::read(std::string_view name, std::size_t maximumBytes) const {
    if (const auto* home = std::get_if<HomeFolder>(&folder_)) return home->readIfExists(name, maximumBytes);
    return std::get<ProtectedFolder>(folder_).readOwnPrivateIfExists(name, maximumBytes);
}

void AssistTrustFolder::Open::write(std::string_view name, ByteView bytes) const {
    if (const auto* home = std::get_if<HomeFolder>(&folder_)) {
        AssistStoreFolder::write(*home, name, bytes);
        return;
    }
    std::get<ProtectedFolder>(folder_).writeAtomically(name, bytes);
}

std::optional<FileStatus> AssistTrustFolder::Open::entry(std::string_view name) const {
    if (const auto* home = std::get_if<HomeFolder>(&folder_)) return home->entry(name);
    return std::get<ProtectedFolder>(folder_).files().entry(name);
}

AssistTrustFolder::Held AssistTrustFolder::Open::lock(std::string_view lockFileName, const LockSentences& sentences) const {
    if (const auto* home = std::get_if<HomeFolder>(&folder_)) {
        try {
            return Held(std::make_unique<ExclusiveFileLock>(home->pathOf(lockFileName)));
        } catch (const FileLockError& error) {
            if (error.kind() == FileLockError::Case::lockFailed) throw AssistError::io(sentences.cannotLock);
            throw AssistError::io(sentences.cannotOpen);
        }
    }
    try {
        return Held(std::get<ProtectedFolder>(folder_).lockFile(lockFileName));
    } catch (const ProtectedFolderError&) {
        // The protected folder does not tell an open that failed from a refused lock: both mean
        // the store's lock file could not be used.
        throw AssistError::io(sentences.cannotOpen);
    }
}

}  // namespace vantle
