/*
 * Walks a folder with opendir and readdir and hands the names to a callback, as views into the
 * listing's own entries.
 */
#include "VantlePlatform/Files/DirectoryNames.h"

#include "VantlePlatform/Base/SystemError.h"

#include <cerrno>
#include <dirent.h>

namespace vantle::DirectoryNames {

void forEach(const std::filesystem::path& folder, const std::function<void(std::string_view)>& visit) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) throw SystemError(errno, "opendir", folder.string());
    // Closes the listing on every way out, a throw from visit included.
    struct Closer {
        DIR* directory;
        ~Closer() { ::closedir(directory); }
    } closer{directory};
    while (true) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, and
        // visit may have changed it.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            if (errno != 0) throw SystemError(errno, "readdir", folder.string());
            return;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        visit(name);
    }
}

}  // namespace vantle::DirectoryNames
