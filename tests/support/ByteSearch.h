#pragma once

// Where a value ended up: every regular file under a folder whose bytes hold a given text, for
// the tests that prove a secret reached only the place it was meant for.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace vantle::testing {

// The files under `root` (searched whole, links not followed, unreadable folders passed over)
// whose bytes hold any of `texts`; the folders in `skip` are left out with all they hold, and so
// are files larger than `largestFile` (a leaked value sits in a small file; in a shared folder
// other programs' large files are passed over).
inline std::vector<std::filesystem::path> filesHoldingOutside(const std::filesystem::path& root, const std::vector<std::string>& texts,
                                                              const std::vector<std::filesystem::path>& skip,
                                                              std::uintmax_t largestFile = UINTMAX_MAX) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    if (!fs::exists(root)) return found;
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
            std::error_code statusError;
            const fs::file_status status = fs::symlink_status(path, statusError);
            if (statusError) continue;
            if (fs::is_directory(status)) {
                pending.push_back(path);
                continue;
            }
            if (!fs::is_regular_file(status)) continue;
            std::error_code sizeError;
            if (largestFile != UINTMAX_MAX && (fs::file_size(path, sizeError) > largestFile || sizeError)) continue;
            std::ifstream in(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
