/*
 * Checks a per-user settings store, kept as one JSON file, by writing and reading it under a
 * temporary home. The TemporaryHome comes first in each test because UserDefaults::standard()
 * resolves its file below it. Reads answer with nothing when a key is absent, has another type or
 * sits in a damaged file, whereas writes throw UserDefaultsError and leave the file as it was. The
 * last test runs two processes against the same file.
 */
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "support/DiagnosticsFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantle {
namespace {

using testing::readText;
using testing::runInChild;
using testing::TemporaryHome;
using testing::writeText;

using testing::modeOf;

TEST(UserDefaults, StandardStoreLivesInThePrivateConfigFolder) {
    TemporaryHome home;
    auto defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.file(), home.path() / ".config" / "Vantle" / "defaults.json");
    EXPECT_FALSE(defaults.stringList("vt.useProfile"));
    EXPECT_FALSE(defaults.contains("vt.useProfile"));
    EXPECT_FALSE(std::filesystem::exists(defaults.file())) << "reading creates nothing";

    // The first write is what creates the file, and both it and its folder must end up closed to
    // other users.
    defaults.setString("vt.appRole", "owner");
    EXPECT_EQ(modeOf(defaults.file()), 0600u);
    EXPECT_EQ(modeOf(defaults.file().parent_path()), 0700u);
}

TEST(UserDefaults, EachTypeReadsBackAndReadsAsNothingUnderAnotherType) {
    TemporaryHome home;
    auto defaults = UserDefaults::standard();
    defaults.setString("text", "caf\u00e9 / \"quoted\"");
    defaults.setBoolean("flag", true);
    // This is -(2^53 + 1), which a double cannot hold: a store that passed numbers through
    // floating point would give back -9007199254740992.
    defaults.setInteger("number", -9007199254740993);
    defaults.setStringList("list", {"credentials", "", "file-encryption"});
    // An empty list is a stored value, so it reads back as a list with no elements and not as a
    // missing key.
    defaults.setStringList("empty", {});

    EXPECT_EQ(defaults.string("text"), "caf\u00e9 / \"quoted\"");
    EXPECT_EQ(defaults.boolean("flag"), true);
    EXPECT_EQ(defaults.integer("number"), -9007199254740993);
    EXPECT_EQ(defaults.stringList("list"), (std::vector<std::string>{"credentials", "", "file-encryption"}));
    EXPECT_EQ(defaults.stringList("empty"), std::vector<std::string>{});

    // Nothing is converted between types: a true flag does not read as the integer 1, and a number
    // does not read as its digits.
    EXPECT_FALSE(defaults.boolean("text"));
    EXPECT_FALSE(defaults.integer("flag"));
    EXPECT_FALSE(defaults.string("number"));
    EXPECT_FALSE(defaults.string("list"));
    EXPECT_FALSE(defaults.stringList("text"));
    EXPECT_TRUE(defaults.contains("text"));

    defaults.setString("text", "replaced");
    EXPECT_EQ(defaults.string("text"), "replaced");
    // The result tells whether the key was there, so the second removal of the same key reports
    // false.
    EXPECT_TRUE(defaults.remove("flag"));
    EXPECT_FALSE(defaults.remove("flag"));
    EXPECT_FALSE(defaults.contains("flag"));
    EXPECT_EQ(defaults.integer("number"), -9007199254740993) << "other keys stay";
}

TEST(UserDefaults, ValuesWrittenByHandAreReadLeniently) {
    TemporaryHome home;
    auto defaults = UserDefaults::standard();
    writeText(defaults.file(), R"({"list":["a",1],"big":18446744073709551615,"neg":-5,"float":1.5})");
    EXPECT_FALSE(defaults.stringList("list")) << "a list with a non-text element is not a list of texts";
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer. It reads as nothing
    // instead of wrapping round to -1.
    EXPECT_FALSE(defaults.integer("big"));
    EXPECT_EQ(defaults.integer("neg"), -5);
    // A fraction is not cut down to 1.
    EXPECT_FALSE(defaults.integer("float"));
}

TEST(UserDefaults, ADamagedFileReadsAsEmptyAndIsNeverOverwritten) {
    TemporaryHome home;
    auto defaults = UserDefaults::standard();
    // The second text is valid JSON, but its top level is an array, so the key name inside it is
    // an element and not a key.
    for (const std::string damaged : {"{not json", "[\"vt.useProfile\"]", ""}) {
        writeText(defaults.file(), damaged);
        EXPECT_FALSE(defaults.contains("vt.useProfile"));
        try {
            defaults.setString("vt.appRole", "owner");
            ADD_FAILURE() << "a damaged file was overwritten: " << damaged;
        } catch (const UserDefaultsError& error) {
            EXPECT_EQ(error.kind(), UserDefaultsError::Case::damaged);
            EXPECT_STREQ(error.what(), "The user defaults file is damaged and was left unchanged");
        }
        // Comparing the whole text shows that the failed write did not touch the file.
        EXPECT_EQ(readText(defaults.file()), damaged);
    }
}

TEST(UserDefaults, TextThatIsNotUTF8IsRefusedBeforeAnythingIsWritten) {
    TemporaryHome home;
    auto defaults = UserDefaults::standard();
    // The bytes 0xff and 0xc0 cannot occur anywhere in UTF-8. One is tried as a value and the
    // other as a key, so both are checked.
    EXPECT_THROW(defaults.setString("key", "\xff"), UserDefaultsError);
    EXPECT_THROW(defaults.setStringList("\xc0", {"a"}), UserDefaultsError);
    EXPECT_FALSE(std::filesystem::exists(defaults.file()));
    EXPECT_FALSE(defaults.remove("missing"));
    EXPECT_FALSE(std::filesystem::exists(defaults.file())) << "removing from nothing creates nothing";
}

// All 80 keys share one file, and each change has to carry the other keys over. Without exclusion
// between processes, one could write back a copy read before the other's change and lose it.
TEST(UserDefaults, ConcurrentChangesFromTwoProcessesAreAllKept) {
    TemporaryHome home;
    auto writer = [](const char* prefix) {
        return [prefix] {
            auto defaults = UserDefaults::standard();
            for (int index = 0; index < 40; ++index) defaults.setInteger(std::string(prefix) + std::to_string(index), index);
        };
    };
    // Text still waiting in a stdio buffer at the fork would be copied into the child and could be
    // printed twice.
    std::fflush(nullptr);
    pid_t first = ::fork();
    ASSERT_GE(first, 0);
    // The child leaves through _exit on both paths, so it skips the destructor that belongs to the
    // parent's TemporaryHome and does not go on to run the remaining tests.
    if (first == 0) {
        try {
            writer("a")();
        } catch (...) {
            ::_exit(70);
        }
        ::_exit(0);
    }
    // The first child is forked by hand and not yet waited for, so the two writers can overlap.
    int secondStatus = runInChild(writer("b"));
    int firstStatus = 0;
    ::waitpid(first, &firstStatus, 0);
    ASSERT_TRUE(testing::exitedCleanly(firstStatus));
    ASSERT_TRUE(testing::exitedCleanly(secondStatus));
    auto defaults = UserDefaults::standard();
    for (int index = 0; index < 40; ++index) {
        EXPECT_EQ(defaults.integer("a" + std::to_string(index)), index);
        EXPECT_EQ(defaults.integer("b" + std::to_string(index)), index);
    }
}

}  // namespace
}  // namespace vantle
