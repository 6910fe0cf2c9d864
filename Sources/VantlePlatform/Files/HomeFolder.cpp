/*
 * Reaches a folder one component at a time, checking each on its open descriptor, and then works
 * on single names relative to the descriptor it ends with. Once a folder is open, renaming or
 * replacing something on its path no longer changes which folder is used. New contents go to a
 * temporary file in the same folder, which is synced and then renamed into place. Removal is
 * limited to temporary names and those accepted by the folder's own-names rule, which has to be
 * set beforehand. The HomeFiles functions split a full path into folder and name and pass them to
 * the same methods.
 */
#include "VantlePlatform/Files/HomeFolder.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantle {

namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW covers just the last component of a path, which is why these flags are used with one
// name at a time.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name inside one folder: one component, never a way up or across.
std::string checkedName(std::string_view name, const fs::path& folder) {
    // A NUL is refused because c_str() would end there: "a\0b" would be checked as one name and
    // opened as "a".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        throw SystemError(EINVAL, "name", (folder / std::string(name)).string());
    return std::string(name);
}

// Who may own a component on the way to a folder. Below the home every one is the real user's;
// outside it the system's own folders (root's) are passed through until the first of the real
// user.
class OwnerRule {
public:
    explicit OwnerRule(bool systemFoldersFirst) : systemFoldersAllowed_(systemFoldersFirst) {}
    // The allowance for root's folders ends at the first folder of the real user and does not come
    // back. With a real user id of 1000 and /a/b/c owned by 0, 1000 and 0, a passes, b ends the
    // allowance and c throws wrongOwner.
    void check(const FileStatus& status, const fs::path& at) {
        const uid_t user = realUserId();
        if (status.owner == user) {
            systemFoldersAllowed_ = false;
            return;
        }
        if (systemFoldersAllowed_ && status.owner == 0) return;
        throw PrivateFileError(PrivateFileError::Case::wrongOwner, at);
    }

private:
    bool systemFoldersAllowed_;
};

// Opens one component below `parent` as a folder, never through a link; makes it first when it
// is missing and a mode is given. Nothing when it is missing and none is.
std::optional<FileDescriptor> openComponent(int parent, const std::string& name, const fs::path& at, std::optional<mode_t> createMode,
                                            OwnerRule& owners) {
    bool made = false;
    FileDescriptor fd(::openat(parent, name.c_str(), folderFlags));
    if (!fd.isOpen() && errno == ENOENT && createMode) {
        // mkdirat gives no descriptor, so the folder is opened afterwards with the same flags.
        // EEXIST means another process made the name in between; that entry then goes through the
        // same checks as one that was there from the start, and its mode is left alone because
        // made stays false.
        if (::mkdirat(parent, name.c_str(), *createMode) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            throw SystemError(errno, "mkdir", at.string());
        }
        fd.reset(::openat(parent, name.c_str(), folderFlags));
    }
    if (!fd.isOpen()) {
        // O_NOFOLLOW with O_DIRECTORY answers ELOOP or ENOTDIR for a link, ENOTDIR for a file.
        if (errno == ELOOP || errno == ENOTDIR) throw PrivateFileError(PrivateFileError::Case::notDirectory, at);
        if (errno == ENOENT) return std::nullopt;
        throw SystemError(errno, "open", at.string());
    }
    const auto status = FileStatus::ofDescriptor(fd.get());
    if (!status) throw SystemError(errno, "stat", at.string());
    if (!status->isDirectory()) throw PrivateFileError(PrivateFileError::Case::notDirectory, at);
    // The owner is checked before the mode is touched, so a folder that is refused is not changed.
    owners.check(*status, at);
    // The umask may have narrowed the mode of a folder made here; what was asked for is set.
    if (made && status->owner == realUserId() && (status->permissions & 07777) != *createMode && ::fchmod(fd.get(), *createMode) != 0)
        throw SystemError(errno, "chmod", at.string());
    return fd;
}

FileDescriptor openHomeDescriptor(const fs::path& home) {
    // The path the user database names may pass through the system's own links (a /home that
    // points elsewhere); the home itself is checked on its descriptor.
    FileDescriptor fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == ENOTDIR) throw PrivateFileError(PrivateFileError::Case::notDirectory, home);
        throw SystemError(errno, "open", home.string());
    }
    const auto status = FileStatus::ofDescriptor(fd.get());
    if (!status) throw SystemError(errno, "stat", home.string());
    // Root's ownership is not accepted here, unlike for the folders passed through outside the
    // home.
    if (status->owner != realUserId()) throw PrivateFileError(PrivateFileError::Case::wrongOwner, home);
    return fd;
}

// The home as plain text without a trailing slash, which walk compares component by component.
// Nothing when the home is not known; walk then starts from "/".
std::optional<fs::path> normalisedHome() {
    auto home = UserFolders::homeIfKnown();
    if (!home) return std::nullopt;
    fs::path normal = home->lexically_normal();
    if (normal.has_filename()) return normal;
    return normal.parent_path();  // "/home/a/" becomes "/home/a"
}

// Calls the kernel directly for the sake of the flags, which plain renameat lacks. With 0 an
// existing target is replaced in one step; with RENAME_NOREPLACE the call fails with EEXIST
// instead. Failure is -1 with errno set.
int renameCall(int fromFolder, const std::string& from, int toFolder, const std::string& to, unsigned flags) {
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from.c_str(), toFolder, to.c_str(), flags));
}

}  // namespace

HomeFolder::HomeFolder(FileDescriptor descriptor, fs::path path) noexcept : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

HomeFolder HomeFolder::home() {
    fs::path home = UserFolders::home().lexically_normal();
    if (!home.has_filename()) home = home.parent_path();
    return HomeFolder(openHomeDescriptor(home), home);
}

namespace {

// Opens an absolute folder by descending from the home when the folder lies in it, otherwise from
// "/". With the home /home/a, the folder /home/a/x/y starts at the home's descriptor and opens x,
// then y. A given createMode applies to each missing component, not just the last. Nothing is
// returned when a component is missing; other failures throw.
std::optional<std::pair<FileDescriptor, fs::path>> walk(const fs::path& folder, std::optional<mode_t> createMode) {
    if (!folder.is_absolute()) throw SystemError(EINVAL, "open", folder.string());
    fs::path target = folder.lexically_normal();
    // Drops the empty last part that a trailing slash leaves. "/" itself has no filename either
    // and must stay as it is.
    if (!target.has_filename() && target != target.root_path()) target = target.parent_path();

    FileDescriptor current;
    fs::path at;
    fs::path rest;
    bool belowHome = false;
    if (auto home = normalisedHome()) {
        // The comparison goes by whole components, so /home/ab is not taken to be in /home/a: the
        // relative path is "../ab", and the walk starts from "/" with the owner rule for system
        // folders.
        fs::path relative = target.lexically_relative(*home);
        if (!relative.empty() && *relative.begin() != "..") {
            belowHome = true;
            current = openHomeDescriptor(*home);
            at = *home;
            // The home itself gives ".", which leaves nothing to walk: the loop is skipped and the
            // home's descriptor is returned.
            rest = relative == "." ? fs::path() : relative;
        }
    }
    if (!belowHome) {
        current.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!current.isOpen()) throw SystemError(errno, "open", "/");
        at = "/";
        rest = target.relative_path();
    }
    OwnerRule owners(!belowHome);
    for (const auto& part : rest) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        at /= name;
        // Opened relative to the descriptor held so far, so current may be replaced only after
        // this call.
        auto next = openComponent(current.get(), checkedName(name, at.parent_path()), at, createMode, owners);
        if (!next) return std::nullopt;
        current = std::move(*next);
    }
    return std::make_pair(std::move(current), at);
}

}  // namespace

// Turns a missing folder into a SystemError with ENOENT, the same number a missing file gives, so
// callers can treat both alike.
HomeFolder HomeFolder::open(const fs::path& folder, std::optional<mode_t> createMode) {
    auto opened = walk(folder, createMode);
    if (!opened) throw SystemError(ENOENT, "open", folder.string());
    return HomeFolder(std::move(opened->first), std::move(opened->second));
}

// Nothing stands for a missing component alone. A link, a file or a wrong owner on the way still
// throws, so callers that want a plain yes or no have to catch.
std::optional<HomeFolder> HomeFolder::openIfExists(const fs::path& folder) {
    auto opened = walk(folder, std::nullopt);
    if (!opened) return std::nullopt;
    return HomeFolder(std::move(opened->first), std::move(opened->second));
}

// The child must belong to the real user even when this folder lies outside the home, since the
// rule starts without the allowance for root. The own-names rule of this folder is not handed to
// the child, so it has to be set there before a removal that needs it.
HomeFolder HomeFolder::child(std::string_view name, std::optional<mode_t> createMode) const {
    const std::string checked = checkedName(name, path_);
    OwnerRule owners(false);
    auto next = openComponent(descriptor(), checked, pathOf(checked), createMode, owners);
    if (!next) throw SystemError(ENOENT, "open", pathOf(checked).string());
    return HomeFolder(std::move(*next), pathOf(checked));
}

std::optional<HomeFolder> HomeFolder::childIfExists(std::string_view name) const {
    const std::string checked = checkedName(name, path_);
    OwnerRule owners(false);
    auto next = openComponent(descriptor(), checked, pathOf(checked), std::nullopt, owners);
    if (!next) return std::nullopt;
    return HomeFolder(std::move(*next), pathOf(checked));
}

void HomeFolder::requirePrivateMode(PrivateFiles::ModePolicy policy) const {
    const auto status = FileStatus::ofDescriptor(descriptor());
    if (!status) throw SystemError(errno, "stat", path_.string());
    // The mask takes in the set-id and sticky bits, so one of those alone counts as a different
    // mode.
    if ((status->permissions & 07777) == PrivateFiles::directoryMode) return;
    if (policy == PrivateFiles::ModePolicy::require) throw PrivateFileError(PrivateFileError::Case::wrongMode, path_);
    if (::fchmod(descriptor(), PrivateFiles::directoryMode) != 0) throw SystemError(errno, "chmod", path_.string());
}

std::vector<std::string> HomeFolder::names() const {
    // A second descriptor of the same folder for the listing, so this one's offset stays its own.
    int listing = ::openat(descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) throw SystemError(errno, "open", path_.string());
    DIR* directory = ::fdopendir(listing);
    // On success the DIR owns the descriptor and closedir closes it; on failure it is still ours
    // to close. errno is saved first because close may change it.
    if (directory == nullptr) {
        const int error = errno;
        ::close(listing);
        throw SystemError(error, "opendir", path_.string());
    }
    std::vector<std::string> result;
    for (;;) {
        // readdir returns null both at the end and on failure, and errno alone tells them apart.
        // It is cleared in each round because the work on the previous entry may have set it.
        errno = 0;
        const struct dirent* entry = ::readdir(directory);
        if (entry == nullptr) break;
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        result.emplace_back(name);
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0) throw SystemError(error, "readdir", path_.string());
    return result;
}

// False covers a missing file, one that is not regular, a name that is not allowed and any failed
// check, so it does not mean that the file is absent. The real ids matter when the process runs
// with effective ids other than the user's.
bool HomeFolder::isReadableByRealUser(std::string_view name) const noexcept {
    try {
        const auto status = entry(name);
        if (!status || !status->isRegular()) return false;
        // Without AT_EACCESS, faccessat judges with the real ids.
        return ::faccessat(descriptor(), checkedName(name, path_).c_str(), R_OK, 0) == 0;
    } catch (...) {
        return false;
    }
}

std::optional<FileStatus> HomeFolder::entry(std::string_view name) const {
    const std::string checked = checkedName(name, path_);
    std::optional<FileStatus> status = FileStatus::ofEntryIn(descriptor(), checked.c_str());
    // errno must still be the one the status call left, so nothing may be put between the two
    // lines. A missing name is an ordinary answer; any other failure throws.
    if (!status && errno != ENOENT) throw SystemError(errno, "lstat", pathOf(checked).string());
    return status;
}

namespace {

// Opens the file without following a link and leaves the checks and the size limit to readOpened,
// which works on the descriptor opened here. A missing file leaves as a SystemError with ENOENT,
// which readAtIfExists relies on.
Bytes readAt(const HomeFolder& folder, std::string_view name, std::size_t maximumBytes, bool ownPrivate) {
    const std::string checked = checkedName(name, folder.path());
    const fs::path file = folder.pathOf(checked);
    // O_NONBLOCK so that a FIFO in the file's place cannot hold the reader.
    FileDescriptor fd(::openat(folder.descriptor(), checked.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) {
        if (errno == ELOOP) throw PrivateFileError(PrivateFileError::Case::notRegularFile, file);
        throw SystemError(errno, "open", file.string());
    }
    return PrivateFiles::readOpened(fd.get(), file, maximumBytes, ownPrivate);
}

std::optional<Bytes> readAtIfExists(const HomeFolder& folder, std::string_view name, std::size_t maximumBytes, bool ownPrivate) {
    try {
        return readAt(folder, name, maximumBytes, ownPrivate);
    } catch (const SystemError& error) {
        // Turns ENOENT into nothing and passes any other error on, so an unreadable file is not
        // mistaken for a missing one.
        if (error.errorNumber() == ENOENT) return std::nullopt;
        throw;
    }
}

}  // namespace

Bytes HomeFolder::read(std::string_view name, std::size_t maximumBytes) const { return readAt(*this, name, maximumBytes, false); }

std::optional<Bytes> HomeFolder::readIfExists(std::string_view name, std::size_t maximumBytes) const {
    return readAtIfExists(*this, name, maximumBytes, false);
}

std::optional<Bytes> HomeFolder::readOwnPrivateIfExists(std::string_view name, std::size_t maximumBytes) const {
    return readAtIfExists(*this, name, maximumBytes, true);
}

// False means that the file was missing when opened, and take has then not been called. Just the
// open is tested for this: an ENOENT error thrown by take reaches the caller instead of looking
// like a missing file. True is returned once the reading has come to its end.
bool HomeFolder::readOwnPrivateInPiecesIfExists(std::string_view name, std::size_t maximumBytes,
                                                const std::function<void(ByteView)>& take) const {
    const std::string checked = checkedName(name, path_);
    const fs::path file = pathOf(checked);
    // O_NONBLOCK so that a FIFO in the file's place cannot hold the reader.
    FileDescriptor fd(::openat(descriptor(), checked.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) {
        if (errno == ENOENT) return false;
        if (errno == ELOOP) throw PrivateFileError(PrivateFileError::Case::notRegularFile, file);
        throw SystemError(errno, "open", file.string());
    }
    PrivateFiles::readOpenedInChunks(fd.get(), file, maximumBytes, true, take);
    return true;
}

FileDescriptor HomeFolder::createNew(std::string_view name, mode_t mode) const {
    const std::string checked = checkedName(name, path_);
    // O_EXCL makes an existing name fail with EEXIST, even when it is a link that points nowhere.
    // The umask may narrow the mode given here, so a caller that needs it exact sets it again on
    // the descriptor.
    FileDescriptor fd(::openat(descriptor(), checked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.isOpen()) throw SystemError(errno, "create", pathOf(checked).string());
    return fd;
}

namespace {

// Writes all bytes under a temporary name in the same folder and then renames it, so a reader of
// the target finds the old file or the complete new one. The temporary name is 22 characters
// longer than the target, so where names are limited to 255 bytes a target above 233 cannot be
// written.
void writeThenRename(const HomeFolder& folder, std::string_view name, ByteView bytes, mode_t mode, bool replace) {
    const std::string target = checkedName(name, folder.path());
    // Hidden, so folder scans for visible entries never see a file being written.
    const std::string temporary = "." + target + "." + Hex::encode(SecureRandom::bytes(8)) + ".tmp";
    // Kept outside the try: if the temporary name is already taken, the clean-up must not remove a
    // file that was not made here.
    FileDescriptor fd = folder.createNew(temporary, mode);
    try {
        if (!fd.setMode(mode)) throw SystemError(errno, "chmod", folder.pathOf(temporary).string());
        PrivateFiles::writeAll(fd.get(), bytes, folder.pathOf(temporary));
        // The contents are synced before the rename. Otherwise a power loss could leave the new
        // name on a file whose bytes had not reached the disk.
        if (!fd.synchronise()) throw SystemError(errno, "fsync", folder.pathOf(temporary).string());
        // Some file systems report a failed write as late as close, so its result counts before
        // the target is touched.
        if (fd.close() != 0) throw SystemError(errno, "close", folder.pathOf(temporary).string());
        // Tests stop here to show that a crash before the rename leaves the previous file whole.
        VANTLE_CRASH_POINT(("home-folder.before-rename:" + target).c_str());
        // Without replace, a target that exists gives EEXIST here; the temporary file is then
        // removed and the target stays as it was.
        if (renameCall(folder.descriptor(), temporary, folder.descriptor(), target, replace ? 0 : RENAME_NOREPLACE) != 0)
            throw SystemError(errno, "rename", folder.pathOf(target).string());
    } catch (...) {
        ::unlinkat(folder.descriptor(), temporary.c_str(), 0);
        throw;
    }
    // Makes the rename itself durable. An exception from here comes after the new file is already
    // in place, so it does not mean that the target is unchanged.
    folder.synchronise();
}

}  // namespace

void HomeFolder::writeAtomically(std::string_view name, ByteView bytes, mode_t mode) const {
    writeThenRename(*this, name, bytes, mode, true);
}

void HomeFolder::writeNew(std::string_view name, ByteView bytes, mode_t mode) const { writeThenRename(*this, name, bytes, mode, false); }

// Moves an entry without overwriting: a taken target throws with EEXIST and both folders stay as
// they were. Source and destination must be on one file system, as the kernel refuses the rename
// with EXDEV otherwise.
void HomeFolder::renameNoReplace(std::string_view from, const HomeFolder& destination, std::string_view to) const {
    const std::string source = checkedName(from, path_);
    const std::string target = checkedName(to, destination.path());
    if (renameCall(descriptor(), source, destination.descriptor(), target, RENAME_NOREPLACE) != 0)
        throw SystemError(errno, "rename", destination.pathOf(target).string());
    destination.synchronise();
    // A move changes two folders, and each needs its own sync. Two objects opened separately on
    // one folder have different descriptors and sync it twice, which costs time but changes
    // nothing.
    if (destination.descriptor() != descriptor()) synchronise();
}

// Like renameNoReplace, but an existing target is replaced in one step, so there is no moment
// without a file under that name. If a sync throws, the move has already happened.
void HomeFolder::replace(std::string_view from, const HomeFolder& destination, std::string_view to) const {
    const std::string source = checkedName(from, path_);
    const std::string target = checkedName(to, destination.path());
    if (renameCall(descriptor(), source, destination.descriptor(), target, 0) != 0)
        throw SystemError(errno, "rename", destination.pathOf(target).string());
    destination.synchronise();
    if (destination.descriptor() != descriptor()) synchronise();
}

bool HomeFolder::isTemporaryName(std::string_view name) noexcept {
    // "." + a name + "." + 16 lower-case hex digits + ".tmp", as writeThenRename makes them.
    constexpr std::size_t suffix = 1 + 16 + 4;
    // The shortest match has 23 characters, for a target of one: ".a.0123456789abcdef.tmp". The
    // tail is its last 21, starting at the second dot, and the 16 digits follow that dot. The
    // length test comes first so that the substr below cannot start before the name does.
    if (name.size() < 2 + suffix || name.front() != '.' || !name.ends_with(".tmp")) return false;
    const std::string_view tail = name.substr(name.size() - suffix);
    return tail.front() == '.' && Hex::isLowerText(tail.substr(1, 16));
}

// Temporary names count as own without any rule, so left-over files can be removed from every
// folder. With no rule set, they are the only names that do.
bool HomeFolder::isOwnName(std::string_view name) const {
    if (isTemporaryName(name)) return true;
    return ownNames_ && ownNames_(name);
}

bool HomeFolder::remove(std::string_view name) const {
    const std::string checked = checkedName(name, path_);
    // The name is judged before the disk is looked at, so a name that is not own throws even when
    // no such entry exists.
    if (!isOwnName(checked)) throw PrivateFileError(PrivateFileError::Case::notOwnName, pathOf(checked));
    // Without AT_REMOVEDIR a folder is refused (EISDIR), and a link is removed, not followed.
    if (::unlinkat(descriptor(), checked.c_str(), 0) == 0) return true;
    // False says that there was nothing to remove, so removing twice is not an error.
    if (errno == ENOENT) return false;
    throw SystemError(errno, "remove", pathOf(checked).string());
}

bool HomeFolder::removeEmptyFolder(std::string_view name) const {
    const std::string checked = checkedName(name, path_);
    if (!isOwnName(checked)) throw PrivateFileError(PrivateFileError::Case::notOwnName, pathOf(checked));
    if (::unlinkat(descriptor(), checked.c_str(), AT_REMOVEDIR) == 0) return true;
    // A folder that still has entries is reported as ENOTEMPTY or EEXIST, depending on the file
    // system. Both give false, as a missing folder does, so false does not tell whether the folder
    // is still there. A file under this name gives ENOTDIR and throws.
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return false;
    throw SystemError(errno, "remove", pathOf(checked).string());
}

// The target is stored as the given text: it is not resolved and need not exist. A relative one is
// later read from this folder, and a name already taken throws with EEXIST.
void HomeFolder::makeLink(const fs::path& target, std::string_view name) const {
    const std::string checked = checkedName(name, path_);
    if (::symlinkat(target.c_str(), descriptor(), checked.c_str()) != 0) throw SystemError(errno, "symlink", pathOf(checked).string());
}

std::optional<fs::path> HomeFolder::linkText(std::string_view name) const {
    const std::string checked = checkedName(name, path_);
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(descriptor(), checked.c_str(), buffer.data(), buffer.size());
    // readlinkat cuts a long text without saying so, so a result that fills the buffer may be
    // incomplete and is dropped: with a PATH_MAX of 4096, a length of 4095 is returned and 4096
    // gives nothing. Nothing also stands for a missing name and for an entry that is not a link.
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return fs::path(buffer);
}

// Changes the mode through a descriptor, so a link in the file's place is refused rather than
// followed. Opening for reading means that the file must be readable to the process before its
// mode can change. O_NONBLOCK keeps a FIFO from holding the call.
void HomeFolder::setFileMode(std::string_view name, mode_t mode) const {
    const std::string checked = checkedName(name, path_);
    FileDescriptor fd(::openat(descriptor(), checked.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) throw SystemError(errno, "open", pathOf(checked).string());
    if (!fd.setMode(mode)) throw SystemError(errno, "fchmod", pathOf(checked).string());
}

void HomeFolder::synchronise() const {
    // EINVAL means that the file system cannot sync a folder; the change before it has been made,
    // so this is not treated as a failure.
    if (::fsync(descriptor()) != 0 && errno != EINVAL) throw SystemError(errno, "fsync", path_.string());
}

namespace HomeFiles {

namespace {

fs::path folderOf(const fs::path& file) {
    // "/a/b/" is refused because it ends without a name. "/a/.." passes here with the name "..",
    // which checkedName then refuses.
    if (!file.is_absolute() || !file.has_filename()) throw SystemError(EINVAL, "open", file.string());
    return file.parent_path();
}

}  // namespace

void ensureDirectory(const fs::path& folder, PrivateFiles::ModePolicy policy) {
    // Missing parents are made with the private mode too, but the policy is applied to the last
    // folder alone: a parent that already exists keeps its mode.
    HomeFolder::open(folder, PrivateFiles::directoryMode).requirePrivateMode(policy);
}

Bytes read(const fs::path& file, std::size_t maximumBytes) {
    return HomeFolder::open(folderOf(file)).read(file.filename().string(), maximumBytes);
}

std::optional<Bytes> readIfExists(const fs::path& file, std::size_t maximumBytes) {
    auto folder = HomeFolder::openIfExists(folderOf(file));
    // A missing folder gives the same answer as a missing file in it.
    if (!folder) return std::nullopt;
    return folder->readIfExists(file.filename().string(), maximumBytes);
}

std::optional<Bytes> readOwnPrivateIfExists(const fs::path& file, std::size_t maximumBytes) {
    auto folder = HomeFolder::openIfExists(folderOf(file));
    if (!folder) return std::nullopt;
    return folder->readOwnPrivateIfExists(file.filename().string(), maximumBytes);
}

bool entryExists(const fs::path& path) {
    auto folder = HomeFolder::openIfExists(folderOf(path));
    return folder && folder->has(path.filename().string());
}

void writeAtomically(const fs::path& file, ByteView bytes, mode_t mode) {
    // The folder must exist already, as no createMode is given; ensureDirectory can make it first.
    HomeFolder::open(folderOf(file)).writeAtomically(file.filename().string(), bytes, mode);
}

void writeNew(const fs::path& file, ByteView bytes, mode_t mode) {
    HomeFolder::open(folderOf(file)).writeNew(file.filename().string(), bytes, mode);
}

void setFileMode(const fs::path& file, mode_t mode) { HomeFolder::open(folderOf(file)).setFileMode(file.filename().string(), mode); }

void renameNoReplace(const fs::path& from, const fs::path& to) {
    // Each side is opened on its own, so the descriptors differ and both folders are synced even
    // when the paths share one.
    const HomeFolder source = HomeFolder::open(folderOf(from));
    const HomeFolder destination = HomeFolder::open(folderOf(to));
    source.renameNoReplace(from.filename().string(), destination, to.filename().string());
}

bool remove(const fs::path& file, const HomeFolder::OwnNames& ownNames) {
    auto folder = HomeFolder::openIfExists(folderOf(file));
    if (!folder) return false;
    // The rule belongs to this folder object, which was just opened, so it has to be set before
    // remove asks for it. When the folder is missing, false is returned above without judging the
    // name.
    folder->setOwnNames(ownNames);
    return folder->remove(file.filename().string());
}

}  // namespace HomeFiles

}  // namespace vantle
