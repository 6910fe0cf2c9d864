#pragma once

// A private temporary folder for one test (mkdtemp makes it 0700), removed with everything in
// it when the test ends, even where the test left an inner folder closed to its owner. It is
// made in the system's temporary folder, or in `base` where the test needs it elsewhere (a
// short path under /tmp for a socket, a folder of the build tree).

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vantle::testing {

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "vt-test",
                             const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vantle::testing
