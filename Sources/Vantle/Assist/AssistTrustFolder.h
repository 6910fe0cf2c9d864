#pragma once

// Where a store that decides whom a value reaches or whose key is trusted keeps its file.
//
// In the app it is a folder of the protected state (ProtectedFolder, "Assist/v1" for the grants,
// the admitted keys and the outbound grants and requests): the person's other programs run as the
// same user, and a file in the home would let any of them add a grant, admit its own key or
// forge an approval. Only the app, its lanes and the setgid tool reach that folder. A test of a
// store alone may name a plain folder of its own instead (plain()); nothing in the app does.
//
// Reads and writes act on the open folder's descriptor; the lock is a lock file in the same
// folder, so every process that shares the store shares the lock.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileLock.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantle {

class AssistTrustFolder {
public:
    // The protected folder of the assist records.
    static constexpr std::string_view assistRecords = "Assist/v1";

    // The folder `relative` of the protected state (ProtectedFolder::open's rules).
    static AssistTrustFolder inProtectedState(std::filesystem::path relative);
    // A plain folder of this user's, made 0700 when missing; something other than a folder of
    // this user there throws AssistError::io with `notDirectory`.
    static AssistTrustFolder plain(std::filesystem::path directory, std::string notDirectory);

    // The assist records' folder: the protected "Assist/v1", or the plain folder a test names
    // (refused with "Assist store path is not a directory: <path>").
    static AssistTrustFolder assist(std::optional<std::filesystem::path> plainDirectory = std::nullopt);

    // Where the folder is, for reports; never opened by this path.
    std::filesystem::path path() const;
    bool isProtected() const noexcept { return !plain_; }

    // The sentences of a lock that cannot be had: the file not opened, the lock refused.
    struct LockSentences {
        std::string cannotOpen;
        std::string cannotLock;
    };

    // A lock file of the folder, held while this lives.
    class Held {
    public:
        explicit Held(FileDescriptor descriptor) noexcept : protected_(std::move(descriptor)) {}
        explicit Held(std::unique_ptr<ExclusiveFileLock> plain) noexcept : plain_(std::move(plain)) {}

    private:
        FileDescriptor protected_;
        std::unique_ptr<ExclusiveFileLock> plain_;
    };

    class Open {
    public:
        const std::filesystem::path& path() const noexcept;
        // The file's bytes (at most maximumBytes); nothing when there is none. A link is not
        // followed; in the protected state the file must also be this user's and closed to others.
        std::optional<Bytes> read(std::string_view name, std::size_t maximumBytes) const;
        // Replaced whole (0600) by a temporary file, fsync and rename.
        void write(std::string_view name, ByteView bytes) const;
        // The entry itself, a link described and not followed.
        std::optional<FileStatus> entry(std::string_view name) const;
        // The lock file `lockFileName` of this folder, created 0600, locked exclusively, waiting.
        // Failures throw AssistError::io with the matching sentence.
        Held lock(std::string_view lockFileName, const LockSentences& sentences) const;

    private:
        friend class AssistTrustFolder;
        explicit Open(HomeFolder folder) : folder_(std::move(folder)) {}
        explicit Open(ProtectedFolder folder) : folder_(std::move(folder)) {}
        std::variant<HomeFolder, ProtectedFolder> folder_;
    };

    // The folder, made when missing. Protected: the refusals of ProtectedFolder::open pass
    // through. Plain: made 0700 (or set back to 0700), refused with the store's sentence.
    Open open() const;
    // As open, except that a missing plain folder (or anything but a folder in its place) is
    // nothing and nothing is made. The protected folder is the app's own and is made as open does.
    std::optional<Open> openIfExists() const;

private:
    AssistTrustFolder(std::filesystem::path location, bool plain, std::string notDirectory)
        : location_(std::move(location)), plain_(plain), notDirectory_(std::move(notDirectory)) {}
    std::filesystem::path location_;
    bool plain_ = false;
    std::string notDirectory_;
};

}  // namespace vantle
