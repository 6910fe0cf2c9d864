#pragma once

// Copies of the staged, signed bundle for the custody tests: made under the build folder (the
// test build's protected-install root), with one executable swapped for a test stand-in and the
// manifest signed again with the build's own test identity, so every code identity check runs
// for real on the copy.

#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace custodytest {

namespace fs = std::filesystem;

inline fs::path stagedBundle() { return fs::path(VANTLE_BUNDLE_DIR); }

// A fresh folder below <build>/tests/custody-scratch, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() : folder_("run", preparedRoot()), path_(fs::canonical(folder_.path())) { ::chmod(path_.c_str(), 0755); }
    const fs::path& path() const { return path_; }

private:
    static fs::path preparedRoot() {
        const fs::path root = fs::path(VANTLE_BINARY_DIR) / "tests" / "custody-scratch";
        fs::create_directories(root);
        ::chmod(root.c_str(), 0755);
        return root;
    }
    vantle::testing::TemporaryFolder folder_;
    fs::path path_;
};

inline void copyBundle(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Keep the tree writable by its owner only, as the protected-install check demands.
    for (auto it = fs::recursive_directory_iterator(to); it != fs::recursive_directory_iterator(); ++it) {
        fs::permissions(it->path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    }
    fs::permissions(to, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
}

inline void replaceExecutable(const fs::path& bundle, const std::string& relativePath, const fs::path& source) {
    const fs::path target = bundle / relativePath;
    fs::remove(target);
    fs::copy_file(source, target);
    fs::permissions(target, fs::perms(0755), fs::perm_options::replace);
}

// Signs the bundle's manifest again with the build's test identity.
inline void resign(const fs::path& bundle) {
    vantle::ChildProcessOptions options;
    options.executable = fs::path(VANTLE_BINARY_DIR) / "tools" / "vt-sign-bundle";
    options.arguments = {"--identity", (fs::path(VANTLE_BINARY_DIR) / "signing").string(), "--bundle", bundle.string()};
    options.environment = {"PATH=/usr/bin:/bin"};
    auto result = vantle::ChildProcess::run(options, {}, std::chrono::seconds(60));
    ASSERT_TRUE(result.status.exited && result.status.code == 0) << std::string(result.standardError.begin(), result.standardError.end());
}

inline void flipByte(const fs::path& file, std::size_t offset) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    stream.read(&byte, 1);
    byte = static_cast<char>(byte ^ 0x01);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(&byte, 1);
}

using vantle::testing::readText;

inline void writeText(const fs::path& file, const std::string& text) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << text;
}

// The running program's own executable.
inline fs::path selfExecutable() { return fs::read_symlink("/proc/self/exe"); }

}  // namespace custodytest
