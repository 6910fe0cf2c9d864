#pragma once

// Where a value ended up: every regular file under a folder whose bytes hold a given text, for
// the tests that prove a secret reached only the place it was meant for.

#include "support/FileContents.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <time.h>

namespace vantle::testing {

// A moment to search from: files whose status changed at or after it. It is taken a few seconds
// early, since a file system stamps changes from a coarse clock that may lag the system's.
struct SearchStart {
    ::timespec at{};
    static SearchStart now() {
        SearchStart start;
        ::clock_gettime(CLOCK_REALTIME, &start.at);
        start.at.tv_sec -= 5;
        return start;
    }
    bool precedes(const struct ::stat& status) const {
        return status.st_ctim.tv_sec > at.tv_sec || (status.st_ctim.tv_sec == at.tv_sec && status.st_ctim.tv_nsec >= at.tv_nsec);
    }
};

// The files under `root` (searched whole, links not followed, unreadable folders passed over)
// whose bytes hold any of `texts`; the folders in `skip` are left out with all they hold, and so
// are files larger than `largestFile` (a leaked value sits in a small file; in a shared folder
// other programs' large files are passed over).
//
// Given `changedSince`, only the regular files whose status changed since then are read, and the
// walk stays on the file system of `root`: a shared folder holds other work, however large, and
// whatever is mounted inside it (a chroot's /proc and /sys among them), none of which this run
// wrote to.
//
// Given `owners`, only the files of those users are read: in a shared folder, the files of the
// users the run's programs ran as are the ones the run can have written (another build on the
// machine compiles the test's own source, words and all, into a temporary file of its own).
inline std::vector<std::filesystem::path> filesHoldingOutside(const std::filesystem::path& root, const std::vector<std::string>& texts,
                                                              const std::vector<std::filesystem::path>& skip,
                                                              std::uintmax_t largestFile = UINTMAX_MAX,
                                                              std::optional<SearchStart> changedSince = std::nullopt,
                                                              const std::vector<uid_t>& owners = {}) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    if (!fs::exists(root)) return found;
    struct ::stat rootStatus {};
    if (::stat(root.c_str(), &rootStatus) != 0) return found;
    // Walked folder by folder with error codes: in a shared folder (the system's temporary
    // folder) other programs remove entries while the walk runs, and an entry gone is passed over.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end; !error && it != end;
             it.increment(error)) {
            const fs::path path = it->path();
            if (std::find(skip.begin(), skip.end(), path) != skip.end()) continue;
            struct ::stat status {};
            if (::lstat(path.c_str(), &status) != 0) continue;
            if (changedSince && status.st_dev != rootStatus.st_dev) continue;
            if (S_ISDIR(status.st_mode)) {
                pending.push_back(path);
                continue;
            }
            if (!S_ISREG(status.st_mode)) continue;
            if (changedSince && !changedSince->precedes(status)) continue;
            if (!owners.empty() && std::find(owners.begin(), owners.end(), status.st_uid) == owners.end()) continue;
            if (largestFile != UINTMAX_MAX && static_cast<std::uintmax_t>(status.st_size) > largestFile) continue;
            std::string bytes;
            try {
                std::ifstream in(path, std::ios::binary);
                bytes = readRest(in);
            } catch (const std::exception&) {
                continue;  // a file that cannot be read as one (gone, or a kernel's) holds nothing of ours
            }
            for (const std::string& text : texts) {
                if (bytes.find(text) != std::string::npos) {
                    found.push_back(path);
                    break;
                }
            }
        }
    }
    return found;
}

// The same with at most one folder left out.
inline std::vector<std::filesystem::path> filesHolding(const std::filesystem::path& root, const std::vector<std::string>& texts,
                                                       const std::optional<std::filesystem::path>& skip = std::nullopt) {
    return filesHoldingOutside(root, texts, skip ? std::vector<std::filesystem::path>{*skip} : std::vector<std::filesystem::path>{});
}

}  // namespace vantle::testing
