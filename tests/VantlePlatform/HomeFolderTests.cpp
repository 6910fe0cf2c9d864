/*
 * Tests file work below the home folder against links, foreign owners and existing entries. Every
 * test gets a temporary home, set through an override, and a neighbouring folder whose contents
 * must survive. Several tests plant a link from the home into that neighbour and compare its
 * contents before and after. The rest check exact modes, which names may be removed, and that
 * moves and new files never replace anything.
 */
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TemporaryFolder;

// Giving a folder to this user takes the right to change owners, so the ownership test depends on
// running with it.
constexpr uid_t anotherUser = 65534;

// A home of its own for each test, and a folder beside it that stands in for a place the person
// must not lose (the item store): a key file and an item in a service folder.
class HomeFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::create_directory(home()));
        TestHooks::setHomeOverride(home());
        fs::create_directories(keep() / "service");
        write(keep() / "item.key", "key bytes");
        write(keep() / "service" / "item", "sealed item");
    }
    // The override is set through a static call and would otherwise outlast the test, pointing
    // later ones at a deleted folder.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    fs::path home() const { return temp_.path() / "home"; }
    fs::path keep() const { return temp_.path() / "keep"; }
    // Four levels below the home, each of which the link test replaces in turn.
    fs::path commands() const { return home() / ".local" / "share" / "Vantle" / "commands"; }

    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read at once.
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    // Every file below the folder with its content.
    static std::map<std::string, std::string> filesBelow(const fs::path& folder) {
        // Keyed by relative path, with folders marked as such, so comparing two maps shows an
        // added, removed or changed entry alike.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? readText(entry.path()) : "<folder>";
        return files;
    }

    TemporaryFolder temp_{"vt-home-folder"};
};

TEST_F(HomeFolderTest, RefusesASymbolicLinkAtEveryLevelAndTouchesNothingBehindIt) {
    const std::vector<fs::path> levels = {".local", ".local/share", ".local/share/Vantle", ".local/share/Vantle/commands"};
    const auto before = filesBelow(keep());
    for (const auto& level : levels) {
        SCOPED_TRACE(level.string());
        // Clears the previous round. A link found here is removed itself; the folder it points to
        // is left alone.
        fs::remove_all(home() / ".local");
        // Makes only the real folders above the link. For ".local/share" that is ".local";
        // ".local" has no parent part, and the home already exists.
        if (level.has_parent_path()) fs::create_directories(home() / level.parent_path());
        fs::create_directory_symlink(keep(), home() / level);

        try {
            HomeFolder::open(commands(), 0700);
            FAIL() << "a link on the way was followed";
        } catch (const PrivateFileError& error) {
            EXPECT_EQ(error.kind(), PrivateFileError::Case::notDirectory);
            // The error names the link itself, not the deeper folder that was asked for.
            EXPECT_EQ(error.path(), home() / level);
        }
        // The predicate accepts every name, so the link is the only ground for refusal. At the
        // last level the path would lead to the neighbour's real item.key if the link were
        // followed.
        EXPECT_THROW(HomeFiles::remove(commands() / "item.key", [](std::string_view) { return true; }), PrivateFileError);
        EXPECT_THROW(HomeFiles::read(commands() / "item.key", 1024), PrivateFileError);
        EXPECT_EQ(filesBelow(keep()), before);
    }
}

TEST_F(HomeFolderTest, RefusesAFolderOfAnotherOwnerAtEveryLevel) {
    for (const fs::path& level : {home(), home() / ".local", home() / ".local/share/Vantle"}) {
        SCOPED_TRACE(level.string());
        fs::create_directories(commands());
        // A group of -1 leaves the group as it is; only the owner changes.
        ASSERT_EQ(::chown(level.c_str(), anotherUser, static_cast<gid_t>(-1)), 0);
        try {
            HomeFolder::open(commands());
            FAIL() << "a folder of another user was accepted";
        } catch (const PrivateFileError& error) {
            EXPECT_EQ(error.kind(), PrivateFileError::Case::wrongOwner);
            EXPECT_EQ(error.path(), level);
        }
        // Hands the level back, so the next round has exactly one foreign folder and the final
        // open finds none.
        ASSERT_EQ(::chown(level.c_str(), ::getuid(), static_cast<gid_t>(-1)), 0);
    }
    EXPECT_NO_THROW(HomeFolder::open(commands()));
}

TEST_F(HomeFolderTest, MakesMissingFoldersWithExactlyTheAskedMode) {
    // Under this mask a plain mkdir with 0755 would give 0700, so the check below passes only if
    // the mode is made exact. The mask belongs to the whole process and is put back straight after
    // the open.
    const mode_t previous = ::umask(077);
    HomeFolder folder = HomeFolder::open(home() / ".local" / "bin", 0755);
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat(folder.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(folder.path(), home() / ".local" / "bin");
    EXPECT_FALSE(HomeFolder::openIfExists(home() / "absent" / "below"));
}

TEST_F(HomeFolderTest, RemovesOnlyTheNamesItsCodeMakes) {
    HomeFolder folder = HomeFolder::open(commands(), 0700);
    // Removal is limited to the names this predicate accepts, so item.key is refused even though
    // it lies in the folder itself.
    folder.setOwnNames([](std::string_view name) { return name == "update" || name == "pair"; });
    folder.writeAtomically("update", viewOf("1"));
    write(commands() / "item.key", "planted");
    fs::create_directories(commands() / "pair" / "inside");
    write(commands() / "pair" / "inside" / "kept", "kept");
    // Shaped like a temporary file for "update". Its full name fails the predicate, yet the
    // removal below must accept it, because it belongs to an own name.
    write(commands() / ".update.0123456789abcdef.tmp", "left by a crash");

    try {
        folder.remove("item.key");
        FAIL() << "a name the code does not make was removed";
    } catch (const PrivateFileError& error) {
        EXPECT_EQ(error.kind(), PrivateFileError::Case::notOwnName);
    }
    EXPECT_EQ(readText(commands() / "item.key"), "planted");
    // An own name that holds a folder is never removed with what is inside.
    EXPECT_THROW(folder.remove("pair"), SystemError);
    EXPECT_FALSE(folder.removeEmptyFolder("pair"));
    EXPECT_EQ(readText(commands() / "pair" / "inside" / "kept"), "kept");

    // The first call reports that something was removed, the second that nothing was there;
    // absence is not an error.
    EXPECT_TRUE(folder.remove("update"));
    EXPECT_FALSE(folder.remove("update"));
    EXPECT_TRUE(folder.remove(".update.0123456789abcdef.tmp"));
    // None of these is a single plain name: they would lead out of the folder, deeper into it, or
    // to the folder itself.
    for (const char* name : {"../item.key", "a/b", "", ".", ".."}) EXPECT_THROW(folder.remove(name), SystemError) << name;
}

TEST_F(HomeFolderTest, RenameNoReplaceNeverReplaces) {
    HomeFolder from = HomeFolder::open(home() / "from", 0700);
    HomeFolder to = HomeFolder::open(home() / "to", 0700);
    from.writeAtomically("entry", viewOf("moving"));
    to.writeAtomically("entry", viewOf("already there"));

    try {
        from.renameNoReplace("entry", to, "entry");
        FAIL() << "an existing entry was replaced";
    } catch (const SystemError& error) {
        // A taken destination has to come back as EEXIST, and the two reads below show that a
        // refused move leaves both sides as they were.
        EXPECT_EQ(error.errorNumber(), EEXIST);
    }
    EXPECT_EQ(readText(home() / "to" / "entry"), "already there");
    EXPECT_EQ(readText(home() / "from" / "entry"), "moving");
    try {
        to.writeNew("entry", viewOf("new"));
        FAIL() << "writeNew replaced an existing entry";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), EEXIST);
    }
    EXPECT_EQ(readText(home() / "to" / "entry"), "already there");
    EXPECT_EQ(to.names(), std::vector<std::string>{"entry"});  // no temporary file left behind

    from.renameNoReplace("entry", to, "second");
    EXPECT_EQ(readText(home() / "to" / "second"), "moving");
}

TEST_F(HomeFolderTest, AFolderSwappedForALinkAfterItWasOpenedCannotRedirectTheWrites) {
    // The object keeps hold of the folder it opened, not of the path. After the rename and the
    // planted link, the same path leads to the neighbour, while the object still works in the
    // moved folder.
    HomeFolder folder = HomeFolder::open(commands(), 0700);
    fs::rename(commands(), home() / "moved-away");
    fs::create_directory_symlink(keep(), commands());
    const auto before = filesBelow(keep());

    folder.writeAtomically("update", viewOf("1"));
    // With every name allowed, false can only mean that item.key was not found. Looked up through
    // the link it would have been found and deleted.
    folder.setOwnNames([](std::string_view) { return true; });
    EXPECT_FALSE(folder.remove("item.key"));

    EXPECT_EQ(readText(home() / "moved-away" / "update"), "1");
    EXPECT_EQ(filesBelow(keep()), before);
}

TEST_F(HomeFolderTest, ReadsOnlyRegularFilesAndNeverThroughALink) {
    HomeFolder folder = HomeFolder::open(commands(), 0700);
    fs::create_symlink(keep() / "item.key", commands() / "pair");
    try {
        folder.read("pair", 1024);
        FAIL() << "a link was read through";
    } catch (const PrivateFileError& error) {
        EXPECT_EQ(error.kind(), PrivateFileError::Case::notRegularFile);
    }
    // The link can still be examined as a link: its text and type are available although reading
    // through it is refused.
    EXPECT_EQ(folder.linkText("pair"), keep() / "item.key");
    EXPECT_EQ(folder.entry("pair")->type, FileStatus::Type::symbolicLink);
    EXPECT_FALSE(folder.readIfExists("absent", 1024));
}

}  // namespace
}  // namespace vantle
