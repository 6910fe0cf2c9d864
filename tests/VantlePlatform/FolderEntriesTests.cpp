/*
 * Checks a listing read from an already open folder descriptor. Sizes from empty to thousands of
 * entries are listed twice through the same descriptor and must match what was created.
 * Descriptors that cannot be read as a folder must give no value at all.
 */
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderEntries.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// An absent result is passed on as it is, so a failed listing stays distinct from an empty folder,
// which gives an empty vector.
std::optional<std::vector<std::string>> sortedNamesFromStart(int folder) {
    auto names = FolderEntries::namesFromStart(folder);
    if (names) std::sort(names->begin(), names->end());
    return names;
}

// A listing read straight from the descriptor: every name once, however many reads of the kernel's
// listing it takes, and the same again when the descriptor was already read to its end.
TEST(FolderEntries, NamesFromStartListEveryEntryOnceFromTheStartOfTheDescriptor) {
    TemporaryFolder temp;
    struct Case {
        const char* title;
        int files;
    };
    // The 3000 generated names are 45 to 48 characters long, more than 130 KB in all, which makes
    // the listing span several reads. The count also names the folder, so the cases do not mix.
    for (const Case& c : {Case{"empty", 0}, Case{"a few", 3}, Case{"more than one read of the listing", 3000}}) {
        SCOPED_TRACE(c.title);
        const fs::path folder = temp.path() / (std::string("folder-") + std::to_string(c.files));
        fs::create_directory(folder);
        std::vector<std::string> expected;
        for (int i = 0; i < c.files; ++i) {
            expected.push_back(".entry-with-a-long-name-to-fill-the-listing-" + std::to_string(i));
            std::ofstream(folder / expected.back()) << "x";
        }
        if (c.files > 0) {
            fs::create_directory(folder / "sub");
            fs::create_symlink("/nonexistent", folder / "dangling");
            // Adds a folder and a broken link, so entries other than regular files are compared
            // too; the sort below puts them in their place.
            expected.insert(expected.end(), {"dangling", "sub"});
        }
        std::sort(expected.begin(), expected.end());
        const FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(opened.isOpen());
        EXPECT_EQ(sortedNamesFromStart(opened.get()), expected);
        EXPECT_EQ(sortedNamesFromStart(opened.get()), expected);
    }
}

TEST(FolderEntries, NamesFromStartOfADescriptorThatCannotBeListedAreNothing) {
    TemporaryFolder temp;
    std::ofstream(temp.path() / "file") << "x";
    const FileDescriptor file(::open((temp.path() / "file").c_str(), O_RDONLY | O_CLOEXEC));
    // An O_PATH descriptor names the folder but does not allow reading it, so it opens
    // successfully and fails only when listed.
    const FileDescriptor pathOnly(::open(temp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(file.isOpen() && pathOnly.isOpen());
    EXPECT_FALSE(FolderEntries::namesFromStart(file.get()));
    EXPECT_FALSE(FolderEntries::namesFromStart(pathOnly.get()));
    EXPECT_FALSE(FolderEntries::namesFromStart(-1));
}

}  // namespace
}  // namespace vantle
