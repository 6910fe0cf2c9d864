#pragma once

// Where a value ended up: every regular file under a folder whose bytes hold a given text, for
// the tests that prove a secret reached only the place it was meant for.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vantle::testing {

// The files under `root` (searched whole, links not followed, unreadable folders passed over)
// whose bytes hold any of `texts`; the folder `skip`, when given, is left out with all it holds.
inline std::vector<std::filesystem::path> filesHolding(const std::filesystem::path& root, const std::vector<std::string>& texts,
                                                       const std::optional<std::filesystem::path>& skip = std::nullopt) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    if (!fs::exists(root)) return found;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        if (skip && it->path() == *skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const std::string& text : texts) {
            if (bytes.find(text) != std::string::npos) {
                found.push_back(it->path());
                break;
            }
        }
    }
    return found;
}

}  // namespace vantle::testing
