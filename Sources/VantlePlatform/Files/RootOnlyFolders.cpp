#include "VantlePlatform/Files/RootOnlyFolders.h"

#include "VantlePlatform/Files/PathText.h"

#include <sys/stat.h>

namespace vantle::RootOnlyFolders {

namespace {

bool isRootOnlyFolder(const std::filesystem::path& folder) noexcept {
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool isRootOnly(const std::filesystem::path& folder) noexcept {
    if (!folder.is_absolute()) return false;
    // The folder the links lead to, each folder on its way judged as it is.
    const std::optional<std::string> resolved = PathText::resolved(folder);
    if (!resolved) return false;
    std::filesystem::path place = "/";
    if (!isRootOnlyFolder(place)) return false;
    for (const auto& part : std::filesystem::path(*resolved).relative_path()) {
        place /= part;
        if (!isRootOnlyFolder(place)) return false;
    }
    // And each folder that holds a name of the given path: a link there is root's to change only.
    std::filesystem::path given = "/";
    for (const auto& part : folder.relative_path()) {
        struct stat status {};
        if (::lstat(given.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
        given /= part;
    }
    return true;
}

std::string searchPath(std::string_view candidates) {
    std::string kept;
    std::size_t start = 0;
    while (start <= candidates.size()) {
        std::size_t end = candidates.find(':', start);
        if (end == std::string_view::npos) end = candidates.size();
        const std::string folder(candidates.substr(start, end - start));
        if (!folder.empty() && isRootOnly(folder)) {
            if (!kept.empty()) kept += ':';
            kept += folder;
        }
        start = end + 1;
    }
    return kept;
}

}  // namespace vantle::RootOnlyFolders
