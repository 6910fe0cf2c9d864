#pragma once

// Expanding an update's zip archive into a private folder, by descriptor and without a shell
// tool. Only plain files and folders come out: an entry that is a symbolic or hard link, a
// device, a FIFO or a socket, that carries a set-id or sticky bit, whose name is absolute, empty,
// has a "." or ".." part or a control character, or that names an entry twice refuses the whole
// archive. Files are written 0644, or 0755 when the archive marks them executable; folders 0755.
// Nothing of the archive's owners, times or extended attributes is carried over.

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Files/FolderHandle.h"

#include <cstdint>
#include <string>

namespace vantle {

enum class ArchiveExpansionErrorCase {
    unreadable,   // not a zip archive libarchive can read, or a read failed
    unsafeEntry,  // an entry of a kind or name refused above
    tooLarge,     // beyond the limits below
    writeFailed,  // the destination refused a write
};

class ArchiveExpansionError : public CaseError<ArchiveExpansionErrorCase> {
public:
    ArchiveExpansionError(Case c, const std::string& detail);
};

namespace ArchiveExpansion {

struct Limits {
    std::uint64_t maximumEntries = 100000;
    std::uint64_t maximumTotalBytes = std::uint64_t{4} << 30;
};

// Expands the zip archive read from `archive` (an open descriptor, read from its start) into
// `destination`, which should be empty. Throws ArchiveExpansionError at the first refusal; what
// was written by then stays for the caller, who owns the folder, to remove.
void expandZip(int archive, const FolderHandle& destination, const Limits& limits = {});

// Opens the system's archive library now rather than at the first expansion, for a process that
// confines itself before it expands (its system-call filter allows no library to be mapped
// later). ArchiveExpansionError(unreadable) when it cannot be opened.
void loadReader();

}  // namespace ArchiveExpansion

}  // namespace vantle
