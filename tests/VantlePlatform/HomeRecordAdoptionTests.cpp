// The one-time adoption of a store's home records into its protected folder, over real files: a
// record the person's programs could write is taken in once, by descriptor, only when it decodes
// and the protected copy is absent; after the mark, nothing at the old place is read or removed.

#include "VantlePlatform/ItemStore/HomeRecordAdoption.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/DiagnosticsFixtures.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::readText;

void writePrivate(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// A home and a protected state stand-in of their own, with one store "Things/v1" of one file.
struct AdoptionPlace {
    fs::path homeFolder() const { return home_.path() / ".local/share/Vantle/Things/v1"; }
    fs::path homeFile() const { return homeFolder() / "things.json"; }
    fs::path protectedFile() const { return ProtectedFolder::pathOf("Things/v1") / "things.json"; }
    fs::path mark() const { return ProtectedFolder::pathOf("Things/v1") / ".adopted-from-home-things.json"; }

    HomeRecordAdoption::Records records() const {
        return {homeFolder(),
                "Things/v1",
                ".adopted-from-home-things.json",
                [](std::string_view name) { return name == "things.json"; },
                [](std::string_view, ByteView content) { return stringOf(content).starts_with("[thing"); },
                1024,
                [ran = olderVersionRan] { return ran; }};
    }

    bool olderVersionRan = true;

    testing::TemporaryHome home_;
    testing::ProtectedStateStandIn state_;
};

TEST(HomeRecordAdoption, ARecordIsAdoptedOnceAndAFilePlantedAfterTheMarkIsNeitherReadNorRemoved) {
    AdoptionPlace place;
    const auto homeFile = [&] { return place.homeFile(); };
    const auto protectedFile = [&] { return place.protectedFile(); };
    const auto mark = [&] { return place.mark(); };
    const auto records = [&] { return place.records(); };
    writePrivate(homeFile(), "[thing one]");
    const HomeRecordAdoption::Outcome first = HomeRecordAdoption::adoptOnce(records());
    EXPECT_TRUE(first.checked);
    EXPECT_EQ(first.adopted, std::vector<std::string>{"things.json"});
    EXPECT_EQ(readText(protectedFile()), "[thing one]");
    EXPECT_FALSE(fs::exists(homeFile())) << "the home copy is removed once adopted";
    EXPECT_TRUE(fs::exists(mark()));
    struct stat info {};
    ASSERT_EQ(::lstat(protectedFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // An agent plants a new record at the old place: never read, never removed, never adopted.
    writePrivate(homeFile(), "[thing planted]");
    const HomeRecordAdoption::Outcome second = HomeRecordAdoption::adoptOnce(records());
    EXPECT_FALSE(second.checked);
    EXPECT_TRUE(second.adopted.empty());
    EXPECT_EQ(readText(protectedFile()), "[thing one]");
    EXPECT_EQ(readText(homeFile()), "[thing planted]");
}

// Each home record that must not be taken in: left where it is, nothing in the protected folder
// but the mark, and after the mark no second chance.
TEST(HomeRecordAdoption, WhatIsNotTheStoresOwnRecordIsLeftAndStillMarked) {
    struct Case {
        const char* name;
        std::function<void(AdoptionPlace&)> arrange;
        std::optional<std::string> protectedAfter;  // the protected copy after the run
    };
    const std::vector<Case> cases = {
        {"a link to a record elsewhere is not followed",
         [](AdoptionPlace& t) {
             writePrivate(t.home_.path() / "elsewhere.json", "[thing linked]");
             fs::create_directories(t.homeFolder());
             fs::create_symlink(t.home_.path() / "elsewhere.json", t.homeFile());
         },
         std::nullopt},
        {"the home folder is a link",
         [](AdoptionPlace& t) {
             writePrivate(t.home_.path() / "other/things.json", "[thing linked folder]");
             fs::create_directories(t.homeFolder().parent_path());
             fs::create_directory_symlink(t.home_.path() / "other", t.homeFolder());
         },
         std::nullopt},
        {"content that does not decode", [](AdoptionPlace& t) { writePrivate(t.homeFile(), "{not a thing}"); }, std::nullopt},
        {"a record open to others",
         [](AdoptionPlace& t) {
             writePrivate(t.homeFile(), "[thing shared]");
             fs::permissions(t.homeFile(), fs::perms(0644), fs::perm_options::replace);
         },
         std::nullopt},
        {"the protected copy already there wins",
         [](AdoptionPlace& t) {
             ProtectedFolder::open("Things/v1").writeAtomically("things.json", viewOf("[thing protected]"));
             writePrivate(t.homeFile(), "[thing home]");
         },
         "[thing protected]"},
        {"no home record at all", [](AdoptionPlace&) {}, std::nullopt},
        {"an account where no older version ran: a record there was planted",
         [](AdoptionPlace& t) {
             t.olderVersionRan = false;
             writePrivate(t.homeFile(), "[thing planted first]");
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        AdoptionPlace t;
        c.arrange(t);
        const fs::file_type before = fs::symlink_status(t.homeFile()).type();
        const HomeRecordAdoption::Outcome outcome = HomeRecordAdoption::adoptOnce(t.records());
        EXPECT_TRUE(outcome.adopted.empty()) << c.name;
        EXPECT_TRUE(fs::exists(t.mark())) << c.name;
        if (c.protectedAfter) {
            EXPECT_EQ(readText(t.protectedFile()), *c.protectedAfter) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(t.protectedFile()))) << c.name;
        }
        EXPECT_EQ(fs::symlink_status(t.homeFile()).type(), before) << c.name << ": the home entry stays as it was";

        // Mended later by the person or planted by an agent: the mark keeps it out.
        fs::remove(t.homeFile());
        writePrivate(t.homeFile(), "[thing late]");
        t.olderVersionRan = true;
        EXPECT_TRUE(HomeRecordAdoption::adoptOnce(t.records()).adopted.empty()) << c.name;
        EXPECT_EQ(readText(t.homeFile()), "[thing late]") << c.name;
    }
}

}  // namespace
}  // namespace vantle
