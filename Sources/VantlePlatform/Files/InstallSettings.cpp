/*
 * Walks down to root-owned files one folder at a time, each opened relative to its parent's
 * descriptor, and reads one-line settings from them. openRootsFile makes the walk and judges the
 * file; read calls it, then checks and trims the text, while programHome walks to a folder and
 * turns a refusal into a fallback path. Absence travels as a closed descriptor and refusal as
 * InstallSettingError, so a result has to be tested with isOpen before use. Nothing is remembered
 * between calls: each one walks and checks afresh.
 */
#include "VantlePlatform/Files/InstallSettings.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

InstallSettingError::InstallSettingError(Case c, std::string sentence) : CaseError(c, sentence) {}

namespace InstallSettings {

namespace {

// Where the walk to the settings starts: "/", or the test build's trial install root.
std::filesystem::path settingsWalkStart() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto root = TestHooks::installRootOverride()) return *root;
#endif
    return "/";
}

// Mode 0644 or 0755 owned by uid 0 passes; 0664 fails on the group's write bit, and another owner
// fails whatever the mode, since an owner can change the mode.
bool onlyRootMayChangeSetting(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

[[noreturn]] void refuseSetting(InstallSettingError::Case c, const std::filesystem::path& setting, std::string_view why) {
    throw InstallSettingError(c, setting.string() + " is not used: " + std::string(why) + ".");
}

// `setting` is what the caller asked for and `place` the component that failed, so the message
// names both. The error number comes in as an argument because building the strings could
// overwrite errno.
[[noreturn]] void refuseUnreadableSetting(const std::filesystem::path& setting, const std::filesystem::path& place, int errorNumber) {
    throw InstallSettingError(InstallSettingError::Case::unreadable,
                              setting.string() + " is not used: " + SystemError(errorNumber, "open", place.string()).what() + ".");
}

// One folder of the way, already open: a folder of root's that nobody else may change.
void requireRootsSettingsFolder(int fd, const std::filesystem::path& setting, const std::filesystem::path& place) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) refuseUnreadableSetting(setting, place, errno);
    if (!S_ISDIR(info.st_mode)) refuseSetting(InstallSettingError::Case::unsafeFolder, setting, place.string() + " is not a plain folder");
    if (!onlyRootMayChangeSetting(info))
        refuseSetting(InstallSettingError::Case::unsafeFolder, setting,
                      "the folder " + place.string() + " can be changed by someone other than root");
}

// A missing place is no setting; a link or a file where a folder belongs is refused.
bool isAbsentSetting(int errorNumber) { return errorNumber == ENOENT; }
// Opening a link with O_DIRECTORY and O_NOFOLLOW together can give ENOTDIR rather than ELOOP, so
// both numbers count as the same refusal.
bool isLinkOrNotSettingsFolder(int errorNumber) { return errorNumber == ELOOP || errorNumber == ENOTDIR; }

// One folder of the way, `name` opened in the folder `at` (the walk's start from AT_FDCWD) and
// required to be root's alone; a closed descriptor when it does not exist.
FileDescriptor openSettingsFolder(int at, const std::filesystem::path& name, const std::filesystem::path& setting,
                                  const std::filesystem::path& place) {
    // O_PATH needs no read permission on the folder itself, and the descriptor still serves fstat
    // and as the start of the next openat.
    FileDescriptor folder(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) {
        if (isAbsentSetting(errno)) return FileDescriptor();
        if (isLinkOrNotSettingsFolder(errno))
            refuseSetting(InstallSettingError::Case::unsafeFolder, setting, place.string() + " is not a plain folder");
        refuseUnreadableSetting(setting, place, errno);
    }
    requireRootsSettingsFolder(folder.get(), setting, place);
    return folder;
}

}  // namespace

std::filesystem::path installedFolder() { return VANTLE_SETTINGS_DIR_DEFAULT; }

// relative_path drops the leading "/"; joined with an absolute path, operator/ would discard the
// walk's start. A start of "/trial" and "/etc/vantle" give "/trial/etc/vantle".
std::filesystem::path folder() { return settingsWalkStart() / installedFolder().relative_path(); }

std::filesystem::path file(std::string_view name) { return folder() / std::string(name); }

std::filesystem::path programHome() {
    const std::filesystem::path relative = (installedFolder() / std::string(programHomeName)).relative_path();
    const std::filesystem::path home = settingsWalkStart() / relative;
    try {
        std::filesystem::path place = settingsWalkStart();
        FileDescriptor current = openSettingsFolder(AT_FDCWD, place, home, place);
        for (const auto& component : relative) {
            // A missing component leaves `current` closed, and a closed descriptor must not become
            // the start of the next openat.
            if (!current.isOpen()) break;
            place /= component;
            // The right side is evaluated before the assignment, so the parent is still open while
            // its child is opened.
            current = openSettingsFolder(current.get(), component, home, place);
        }
        if (current.isOpen()) return home;
    } catch (const InstallSettingError&) {
    }
    // Reached both when a component is missing and when one is refused; the caller cannot tell
    // which.
    return "/nonexistent";
}

FileDescriptor openRootsFile(const std::filesystem::path& installedPath, UnreadableFileOpener unreadable, struct stat* folderStatus) {
    const std::filesystem::path relative = installedPath.relative_path();
    // "/" leaves nothing after relative_path, and "/etc/vantle/" has no file name; both are
    // refused before anything is opened.
    if (!installedPath.is_absolute() || relative.empty() || !relative.has_filename())
        throw InstallSettingError(InstallSettingError::Case::unsafeFile,
                                  installedPath.string() + " is not used: it is not an absolute path to a file.");
    // O_NOFOLLOW does not stop "..", which is no link and would lead the walk back up, even out of
    // a trial root.
    for (const auto& component : relative) {
        if (component == "." || component == ".." || component.empty())
            throw InstallSettingError(InstallSettingError::Case::unsafeFile,
                                      installedPath.string() + " is not used: it is not a plain absolute path.");
    }
    const std::filesystem::path setting = settingsWalkStart() / relative;
    std::filesystem::path place = settingsWalkStart();
    FileDescriptor current = openSettingsFolder(AT_FDCWD, place, setting, place);
    if (!current.isOpen()) return FileDescriptor();
    // Only the folders are walked here: for "/etc/vantle/relay-url" that is "etc", then "vantle".
    // The last name is left for the file's own open, which uses other flags.
    for (const auto& component : relative.parent_path()) {
        place /= component;
        FileDescriptor next = openSettingsFolder(current.get(), component, setting, place);
        if (!next.isOpen()) return FileDescriptor();
        current = std::move(next);
    }

    // Filled before the file is opened, so it is set even when the file then proves missing, but
    // left untouched when a folder on the way is.
    if (folderStatus != nullptr && ::fstat(current.get(), folderStatus) != 0) refuseUnreadableSetting(setting, place, errno);
    // Non-blocking, so that a FIFO in the file's place cannot hold the open; it is refused below.
    const std::string fileName = relative.filename().string();
    FileDescriptor opened(::openat(current.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A program root installed into the protected group for the person not to read is opened
    // with the group held for that one open, in folders already found root's alone.
    if (!opened.isOpen() && errno == EACCES && unreadable != nullptr) opened = unreadable(current.get(), fileName);
    // After a second attempt errno is the one `unreadable` left, so an opener that fails must
    // leave its own error number there.
    if (!opened.isOpen()) {
        if (isAbsentSetting(errno)) return FileDescriptor();
        if (errno == ELOOP) refuseSetting(InstallSettingError::Case::unsafeFile, setting, "it is a symbolic link");
        refuseUnreadableSetting(setting, setting, errno);
    }
    // What was opened is judged, not what the path names a moment later.
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) refuseUnreadableSetting(setting, setting, errno);
    if (!S_ISREG(info.st_mode)) refuseSetting(InstallSettingError::Case::unsafeFile, setting, "it is not a plain file");
    // Applies equally to a file that `unreadable` opened: the opener gets round the read
    // permission only, not this rule.
    if (!onlyRootMayChangeSetting(info))
        refuseSetting(InstallSettingError::Case::unsafeFile, setting, "it can be changed by someone other than root");
    return opened;
}

std::optional<std::string> read(std::string_view name) {
    const std::filesystem::path setting = file(name);
    // The path is passed as installed, because openRootsFile puts the walk's start in front
    // itself; passing `setting` would add a trial root twice. `setting` serves the messages.
    const FileDescriptor opened = openRootsFile(installedFolder() / std::string(name));
    if (!opened.isOpen()) return std::nullopt;
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) refuseUnreadableSetting(setting, setting, errno);
    // Refuses an oversized file before reading any of it. The size may still grow afterwards, so
    // the loop below counts the bytes it really got; exactly 4096 pass both checks.
    if (info.st_size > static_cast<off_t>(maximumBytes))
        refuseSetting(InstallSettingError::Case::notOneLine, setting, "it does not hold one line of text");

    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(opened.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) refuseUnreadableSetting(setting, setting, errno);
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > maximumBytes) refuseSetting(InstallSettingError::Case::notOneLine, setting, "it does not hold one line of text");
    }

    // Only one line end is taken off, so "a\n" is accepted, while "a\n\n" and "a\r\n" still hold a
    // control character and are refused below.
    if (text.ends_with('\n')) text.pop_back();
    // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 text, pass; as
    // negative chars they would fall below 0x20.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            refuseSetting(InstallSettingError::Case::notOneLine, setting, "it does not hold one line of text");
    const auto first = text.find_first_not_of(" \t");
    // A file that is empty or holds only blanks counts as no setting, just like a missing one.
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t");
    // For " \thost " first is 2 and last is 5, so 4 characters from index 2 give "host".
    return text.substr(first, last - first + 1);
}

}  // namespace InstallSettings

}  // namespace vantle
