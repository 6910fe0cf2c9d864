// An update's archive, which comes from the release server. Whatever the bytes, expansion either
// refuses with one of its cases or leaves only plain folders and plain files of the two modes it
// writes, every one inside the folder it was given.

#include "FuzzCheck.h"

#include "VantlePlatform/Files/ArchiveExpansion.h"
#include "VantlePlatform/Files/FolderHandle.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

using namespace vantle;
using vantle::fuzz::require;

// Each run builds its own archive and folder, expands, walks the result and then cleans up, so no
// input sees files from the one before. An exception other than ArchiveExpansionError escapes and
// ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int archive = ::memfd_create("archive", MFD_CLOEXEC);
    require(archive >= 0, "a memory file for the archive");
    // An empty input skips the write and leaves a zero-length archive, which still goes through
    // expansion.
    require(size == 0 || ::write(archive, data, size) == static_cast<ssize_t>(size), "the archive is written");
    ::lseek(archive, 0, SEEK_SET);

    std::string pattern = (std::filesystem::temp_directory_path() / "vt-archive-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so the folder's path is taken from pattern
    // only after this call.
    require(::mkdtemp(pattern.data()) != nullptr, "a folder to expand into");
    const std::filesystem::path folder = pattern;
    {
        const auto destination = FolderHandle::open(folder);
        require(destination.has_value(), "the folder opens");
        try {
            ArchiveExpansion::expandZip(archive, *destination, ArchiveExpansion::Limits{1000, 1 << 20});
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                // symlink_status does not follow links, so an expanded symlink shows up as a link
                // and fails the plain file check below.
                const auto status = entry.symlink_status();
                // The mask keeps the setuid, setgid and sticky bits: a file of mode 04755 fails
                // instead of passing as 0755.
                const auto mode = static_cast<unsigned>(status.permissions()) & 07777u;
                if (std::filesystem::is_directory(status)) {
                    require(mode == 0755, "an expanded folder is 0755");
                } else {
                    require(std::filesystem::is_regular_file(status), "nothing but folders and plain files comes out");
                    require(mode == 0644 || mode == 0755, "an expanded file is 0644 or 0755");
                    require(entry.hard_link_count() == 1, "no expanded file has a second link");
                }
            }
        } catch (const ArchiveExpansionError& error) {
            require(error.what()[0] != '\0', "a refusal says why");
        }
    }
    // The error code overload keeps a failed cleanup from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ::close(archive);
    return 0;
}
