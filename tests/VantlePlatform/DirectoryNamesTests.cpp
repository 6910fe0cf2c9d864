/*
 * Runs a directory listing that hands each entry's name to a callback against real entries in a
 * temporary folder. One test gathers the names, sorts them and compares them with what it created;
 * the other expects a SystemError when the target is missing or is a plain file.
 */
#include "VantlePlatform/Files/DirectoryNames.h"
#include "VantlePlatform/Base/SystemError.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// The callback receives a view, so each name is copied into a string of its own. The names are
// sorted because a directory yields its entries in no promised order.
std::vector<std::string> sortedNames(const fs::path& folder) {
    std::vector<std::string> names;
    DirectoryNames::forEach(folder, [&](std::string_view name) { names.emplace_back(name); });
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirectoryNames, ListsEveryEntryButTheDotEntriesAndFollowsNothing) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / "queue";
    fs::create_directory(folder);
    EXPECT_TRUE(sortedNames(folder).empty());

    std::ofstream(folder / "a.json") << "{}";
    std::ofstream(folder / ".hidden.tmp") << "x";
    fs::create_directory(folder / "sub");
    std::ofstream(folder / "sub" / "inner.json") << "{}";
    // The target does not exist, so "dangling" can be listed only if the link itself counts as the
    // entry.
    fs::create_symlink("/nonexistent", folder / "dangling");
    EXPECT_EQ(sortedNames(folder), (std::vector<std::string>{".hidden.tmp", "a.json", "dangling", "sub"}));
}

TEST(DirectoryNames, AMissingFolderOrAFileIsASystemError) {
    TemporaryFolder temp;
    std::ofstream(temp.path() / "file") << "x";
    for (const fs::path& target : {temp.path() / "missing", temp.path() / "file"}) {
        SCOPED_TRACE(target.string());
        EXPECT_THROW(DirectoryNames::forEach(target, [](std::string_view) {}), SystemError);
    }
}

}  // namespace
}  // namespace vantle
