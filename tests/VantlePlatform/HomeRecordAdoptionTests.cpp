// The one-time move of a record from the home into the protected state: what is adopted, what
// is refused, and that after the first look nothing planted in the home is taken.

#include "VantlePlatform/HomeRecordAdoption.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view recordName = "records.json";

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, const std::string& text, mode_t mode = 0600) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ::chmod(file.c_str(), mode);
}

// The store's own document in these tests: a JSON-looking array.
bool decodesAsArray(ByteView bytes) {
    const std::string text = stringOf(bytes);
    if (text.empty() || text.front() != '[' || text.back() != ']') throw std::runtime_error("not an array");
    return true;
}

class HomeRecordAdoptionTest : public ::testing::Test {
public:  // the table's cases plant through the fixture
    HomeFolder from() const {
        HomeFolder folder = HomeFolder::open(home.path());
        folder.setOwnNames([](std::string_view name) { return name == recordName; });
        return folder;
    }
    fs::path homeFile() const { return home.path() / std::string(recordName); }
    fs::path protectedFile() const { return to.path() / std::string(recordName); }
    bool adopt() const { return HomeRecordAdoption::adoptOnce(from(), recordName, to, decodesAsArray, 1024); }
    bool marked() const { return to.entry(HomeRecordAdoption::markName(recordName)).has_value(); }

    testing::ProtectedStateStandIn state;
    testing::TemporaryFolder home{"vt-adopt-home"};
    testing::TemporaryFolder elsewhere{"vt-adopt-elsewhere"};
    ProtectedFolder to = ProtectedFolder::open("Assist/v1");
};

TEST_F(HomeRecordAdoptionTest, OnlyTheStoresOwnRecordIsAdoptedAndTheFirstLookIsMarkedWhateverItFound) {
    struct Case {
        const char* situation;
        std::function<void(const HomeRecordAdoptionTest&)> plant;
        bool adopted;
        std::optional<std::string> protectedCopy;  // afterwards
        bool homeFileStays;
    };
    const std::vector<Case> cases = {
        {"a record of the store's own moves across and leaves the home",
         [](const HomeRecordAdoptionTest& t) { writeFile(t.homeFile(), "[1]"); }, true, "[1]", false},
        {"a document the store does not read stays where it is",
         [](const HomeRecordAdoptionTest& t) { writeFile(t.homeFile(), "not json"); }, false, std::nullopt, true},
        {"a link is not followed, nor removed",
         [](const HomeRecordAdoptionTest& t) {
             writeFile(t.elsewhere.path() / "target.json", "[2]");
             fs::create_symlink(t.elsewhere.path() / "target.json", t.homeFile());
         },
         false, std::nullopt, true},
        {"a record others may write is not the app's",
         [](const HomeRecordAdoptionTest& t) { writeFile(t.homeFile(), "[3]", 0666); }, false, std::nullopt, true},
        {"a record larger than the store reads is refused",
         [](const HomeRecordAdoptionTest& t) { writeFile(t.homeFile(), "[" + std::string(2000, ' ') + "]"); }, false, std::nullopt,
         true},
        {"a protected copy already there wins",
         [](const HomeRecordAdoptionTest& t) {
             t.to.writeAtomically(recordName, viewOf("[0]"));
             writeFile(t.homeFile(), "[4]");
         },
         false, "[0]", true},
        {"no home file at all", [](const HomeRecordAdoptionTest&) {}, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        (void)to.remove(recordName);
        (void)to.remove(HomeRecordAdoption::markName(recordName));
        fs::remove(homeFile());
        c.plant(*this);

        EXPECT_EQ(adopt(), c.adopted) << c.situation;
        EXPECT_TRUE(marked()) << c.situation;
        if (c.protectedCopy) {
            EXPECT_EQ(contentsOf(protectedFile()), *c.protectedCopy) << c.situation;
            struct stat status {};
            ASSERT_EQ(::lstat(protectedFile().c_str(), &status), 0) << c.situation;
            EXPECT_EQ(status.st_mode & 07777, 0600u) << c.situation;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(protectedFile()))) << c.situation;
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(homeFile())), c.homeFileStays) << c.situation;
    }
    EXPECT_EQ(contentsOf(elsewhere.path() / "target.json"), "[2]") << "the link's target is never touched";
}

TEST_F(HomeRecordAdoptionTest, AfterTheMarkAHomeFileIsNeitherAdoptedNorRemoved) {
    writeFile(homeFile(), "[1]");
    ASSERT_TRUE(adopt());
    ASSERT_FALSE(fs::exists(homeFile()));

    // What the app's own store writes from then on, and what an agent plants in the old place.
    to.writeAtomically(recordName, viewOf("[]"));
    writeFile(homeFile(), "[\"the agent's\"]");
    EXPECT_FALSE(adopt());
    EXPECT_EQ(contentsOf(protectedFile()), "[]");
    EXPECT_EQ(contentsOf(homeFile()), "[\"the agent's\"]") << "a name after the mark is not the app's to remove";

    // Even with the protected copy gone, the mark keeps the home file out.
    ASSERT_TRUE(to.remove(recordName));
    EXPECT_FALSE(adopt());
    EXPECT_FALSE(fs::exists(protectedFile()));
}

TEST_F(HomeRecordAdoptionTest, AMarkWithoutARecordKeepsAFolderMadeLaterOut) {
    EXPECT_TRUE(HomeRecordAdoption::markWithoutRecord(to, recordName));
    EXPECT_FALSE(HomeRecordAdoption::markWithoutRecord(to, recordName)) << "written once";
    writeFile(homeFile(), "[1]");
    EXPECT_FALSE(adopt());
    EXPECT_FALSE(fs::exists(protectedFile()));
    EXPECT_TRUE(fs::exists(homeFile()));
}

}  // namespace
}  // namespace vantle
