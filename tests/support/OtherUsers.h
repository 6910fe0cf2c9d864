#pragma once

// What root tests need to act as another user: a way to tell whether that user can reach a path
// at all, and a group of the system that can stand in for the protected group.

#include <grp.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantle::testing {

// The first of the folder `folder` and the folders above it that other users cannot search (or
// that cannot be looked at), or nothing when other users can reach into it.
inline std::optional<std::filesystem::path> folderClosedToOthers(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder; at != at.root_path(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return at;
    }
    return std::nullopt;
}

struct StandInGroup {
    std::string name;
    gid_t id = 0;
};

// A group of the system, neither root's nor `excluded`, to stand in for the protected group.
inline std::optional<StandInGroup> systemStandInGroup(gid_t excluded) {
    for (const char* name : {"daemon", "users", "staff", "adm"}) {
        if (const struct group* entry = ::getgrnam(name); entry != nullptr && entry->gr_gid != 0 && entry->gr_gid != excluded)
            return StandInGroup{name, entry->gr_gid};
    }
    return std::nullopt;
}

}  // namespace vantle::testing
