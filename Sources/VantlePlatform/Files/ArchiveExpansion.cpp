/*
 * Walks a zip archive once, front to back, and writes its entries below an open destination
 * folder. For each entry expandZip checks the count, name, repetition, type and mode bits, then
 * opens the folders above it one by one from the destination's descriptor, and only then creates
 * and fills the file. The entry count, byte total and set of seen names span the whole archive. A
 * refusal is thrown as ArchiveExpansionError and nothing written earlier is undone.
 */
#include "VantlePlatform/Files/ArchiveExpansion.h"

#include "VantlePlatform/Base/SystemLibrary.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace vantle {

ArchiveExpansionError::ArchiveExpansionError(Case c, const std::string& detail) : CaseError(c, detail) {}

namespace ArchiveExpansion {

namespace {

using ExpansionCase = ArchiveExpansionError::Case;

// The calls of libarchive an expansion makes, reached through the system's libarchive.so.13
// opened on the first expansion rather than linked: only a run that installs an update maps it
// and the compression libraries it brings, and a lane that reads a value never does. It is
// opened by its name from the system's library folders, as the dynamic loader would have found it
// at start (a program that holds the protected group runs in secure-execution mode, where no
// environment variable changes that search), as PAM and sd-bus are.
struct ArchiveCalls {
    // decltype takes each pointer's type from the libarchive header without using the function
    // itself, so calls are checked against the real prototypes while no symbol needs linking.
    decltype(&::archive_read_new) readNew = nullptr;
    decltype(&::archive_read_free) readFree = nullptr;
    decltype(&::archive_read_support_format_zip) supportFormatZip = nullptr;
    decltype(&::archive_read_open_fd) openDescriptor = nullptr;
    decltype(&::archive_read_next_header) nextHeader = nullptr;
    decltype(&::archive_read_data) readData = nullptr;
    decltype(&::archive_entry_pathname) entryPathname = nullptr;
    decltype(&::archive_entry_hardlink) entryHardlink = nullptr;
    decltype(&::archive_entry_filetype) entryFiletype = nullptr;
    decltype(&::archive_entry_perm) entryPerm = nullptr;
};

const ArchiveCalls& archiveCalls() {
    // The lookups are chained, so the first name that is not found ends the chain and the result
    // is false.
    const ArchiveCalls* loaded = SystemLibrary::loadedOnce<ArchiveCalls>("libarchive.so.13", [](ArchiveCalls& into, const auto& lookUp) {
        return lookUp(into.readNew, "archive_read_new") && lookUp(into.readFree, "archive_read_free") &&
               lookUp(into.supportFormatZip, "archive_read_support_format_zip") && lookUp(into.openDescriptor, "archive_read_open_fd") &&
               lookUp(into.nextHeader, "archive_read_next_header") && lookUp(into.readData, "archive_read_data") &&
               lookUp(into.entryPathname, "archive_entry_pathname") && lookUp(into.entryHardlink, "archive_entry_hardlink") &&
               lookUp(into.entryFiletype, "archive_entry_filetype") && lookUp(into.entryPerm, "archive_entry_perm");
    });
    // This has the same case and text as a reader that could not be allocated, so a caller cannot
    // tell the two apart.
    if (loaded == nullptr) throw ArchiveExpansionError(ExpansionCase::unreadable, "The archive reader could not be made.");
    return *loaded;
}

// The deleter carries the call table because archive_read_free is reached through a pointer found
// at run time; the table must outlive the reader.
struct ArchiveReaderFree {
    const ArchiveCalls* calls;
    void operator()(archive* reader) const noexcept { calls->readFree(reader); }
};

// Being noreturn, it can stand as a plain statement: the checks that call it go on as if the
// condition had been ruled out.
[[noreturn]] void refuseEntry(std::string_view name, std::string_view why) {
    throw ArchiveExpansionError(ExpansionCase::unsafeEntry,
                                "The archive entry " + std::string(name) + " was refused: " + std::string(why) + ".");
}

// The parts of an entry's name: relative, each part a plain name. A folder's trailing "/" is
// dropped.
std::vector<std::string> entryParts(std::string_view name) {
    if (name.empty() || name.front() == '/') refuseEntry(name, "its name is empty or absolute");
    // The byte is read as unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
    // values below 0x20. The message leaves the real name out, which keeps the control character
    // out of logs and terminals.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) refuseEntry("with a control character", "its name holds a control character");
    std::string_view rest = name;
    if (rest.back() == '/') rest.remove_suffix(1);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is <= so that an empty last part is still seen: "a//" loses one slash, and the
    // turn with start 2 and size 2 finds the empty part and refuses it. "a/b/" becomes "a/b" and
    // gives "a" and "b".
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") refuseEntry(name, "its name has an empty, \".\" or \"..\" part");
        parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// The folder `name` inside `parent`, made 0755 when missing; never through a link.
FileDescriptor openOrMakeFolder(int parent, const std::string& name, std::string_view entry) {
    if (::mkdirat(parent, name.c_str(), 0700) == 0) {
        FileDescriptor made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The mode is set after creation because mkdirat's mode is cut by the umask. A folder that
        // was there already keeps the mode it has.
        if (!made.isOpen() || !made.setMode(0755))
            throw ArchiveExpansionError(ExpansionCase::writeFailed, "The folder of " + std::string(entry) + " could not be made.");
        return made;
    }
    if (errno != EEXIST)
        throw ArchiveExpansionError(ExpansionCase::writeFailed, "The folder of " + std::string(entry) + " could not be made.");
    // O_DIRECTORY with O_NOFOLLOW makes the open fail on a file or a link, so an entry cannot be
    // led out of the destination through one.
    FileDescriptor existing(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!existing.isOpen()) refuseEntry(entry, "it would pass through something that is not a folder");
    return existing;
}

}  // namespace

void loadReader() { (void)archiveCalls(); }

// The reader does not take over archiveDescriptor, which stays the caller's to close.
void expandZip(int archiveDescriptor, const FolderHandle& destination, const Limits& limits) {
    const ArchiveCalls& calls = archiveCalls();
    std::unique_ptr<archive, ArchiveReaderFree> reader(calls.readNew(), ArchiveReaderFree{&calls});
    if (!reader) throw ArchiveExpansionError(ExpansionCase::unreadable, "The archive reader could not be made.");
    calls.supportFormatZip(reader.get());
    // Zip is the one format enabled and no outer compression filter is, so a tar file or a
    // gzip-wrapped zip ends as unreadable.
    if (calls.openDescriptor(reader.get(), archiveDescriptor, 65536) != ARCHIVE_OK)
        throw ArchiveExpansionError(ExpansionCase::unreadable, "The archive could not be opened as a zip archive.");

    std::set<std::string> seen;
    std::uint64_t entries = 0;
    std::uint64_t totalBytes = 0;
    std::vector<std::uint8_t> buffer(65536);
    while (true) {
        archive_entry* entry = nullptr;
        const int status = calls.nextHeader(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // ARCHIVE_WARN still delivers a usable entry; the other codes, a retryable one included,
        // end the expansion.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            throw ArchiveExpansionError(ExpansionCase::unreadable, "The archive could not be read.");
        // Counted before the name is looked at, folders included: with a limit of 2 the third
        // entry is refused.
        if (++entries > limits.maximumEntries) throw ArchiveExpansionError(ExpansionCase::tooLarge, "The archive holds too many entries.");

        const char* rawName = calls.entryPathname(entry);
        // A null name becomes the empty one, which entryParts refuses.
        const std::string name = rawName ? rawName : "";
        const auto parts = entryParts(name);
        std::string joined;
        for (const auto& part : parts) joined += "/" + part;
        // The key is built from the parts, so "a" and "a/" both become "/a" and clash. Parents
        // made on the way are not recorded: "a/b" followed by an entry for "a/" is accepted.
        if (!seen.insert(joined).second) refuseEntry(name, "the archive names it twice");

        // A hard link can carry the type of a regular file, so the type checks below would not
        // catch it.
        if (calls.entryHardlink(entry) != nullptr) refuseEntry(name, "it is a hard link");
        const mode_t type = calls.entryFiletype(entry);
        if (type == AE_IFLNK) refuseEntry(name, "it is a symbolic link");
        if (type != AE_IFREG && type != AE_IFDIR) refuseEntry(name, "it is not a plain file or folder");
        const mode_t permissions = calls.entryPerm(entry);
        if ((permissions & 07000) != 0) refuseEntry(name, "it carries a set-id or sticky bit");

        // The folders above the entry, each opened without following a link.
        FileDescriptor folder(::fcntl(destination.descriptor(), F_DUPFD_CLOEXEC, 0));
        if (!folder.isOpen()) throw ArchiveExpansionError(ExpansionCase::writeFailed, "The destination folder could not be opened.");
        // For "a/b/c" this opens "a", then "b" inside it, and leaves "c" to the code below. It
        // starts from a duplicate, so replacing folder never closes the destination's own
        // descriptor. A one-part name skips the loop.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder = openOrMakeFolder(folder.get(), parts[i], name);

        if (type == AE_IFDIR) {
            openOrMakeFolder(folder.get(), parts.back(), name);
            continue;
        }
        // O_EXCL refuses to reuse whatever has the name already, a link included, and 0600 keeps
        // the file private until its content is complete.
        FileDescriptor file(::openat(folder.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen()) {
            if (errno == EEXIST) refuseEntry(name, "something of that name is there already");
            throw ArchiveExpansionError(ExpansionCase::writeFailed, "The file " + name + " could not be made.");
        }
        while (true) {
            const la_ssize_t got = calls.readData(reader.get(), buffer.data(), buffer.size());
            if (got < 0) throw ArchiveExpansionError(ExpansionCase::unreadable, "The archive entry " + name + " could not be read.");
            if (got == 0) break;
            // What counts is the bytes really unpacked, not a size the archive declares, and the
            // check comes before the write, so the files never hold more than the limit in total.
            totalBytes += static_cast<std::uint64_t>(got);
            if (totalBytes > limits.maximumTotalBytes)
                throw ArchiveExpansionError(ExpansionCase::tooLarge, "The archive expands beyond its size limit.");
            try {
                PrivateFiles::writeAll(file.get(), ByteView(buffer.data(), static_cast<std::size_t>(got)), name);
            } catch (const std::exception&) {
                throw ArchiveExpansionError(ExpansionCase::writeFailed, "The file " + name + " could not be written.");
            }
        }
        // One execute bit for anyone is enough: 0744 gives 0755, while 0640 gives 0644. The result
        // of close counts too, since a delayed write error may first appear there.
        if (!file.setMode((permissions & 0111) != 0 ? 0755 : 0644) || !file.synchronise() || file.close() != 0)
            throw ArchiveExpansionError(ExpansionCase::writeFailed, "The file " + name + " could not be written.");
    }
}

}  // namespace ArchiveExpansion

}  // namespace vantle
