// The bootstrap's expansion of a release archive: exactly one "Vantle.app" of plain folders and
// files comes out at the destination, and every other archive is refused with its own error,
// the destination untouched.

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "Vantle/CodeIdentity/SingleAppArchive.h"
#include "VantlePlatform/Base/SystemError.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>

#include <optional>
#include <string>
#include <vector>

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
using Case = PrivateLegacyBootstrapError::Case;

// Writes small ZIP archives with libarchive, has them expanded and checks what is left on disk. A
// list of ZipEntry values describes an archive, writeArchive turns it into a file, and appEntries
// gives the accepted shape, which the refusal rows extend or rename. An expansion uses a staging
// folder, which the call makes itself, and a destination where the app ends up. After success the
// staging folder is gone; after a refused archive it stays and no destination exists.
struct ZipEntry {
    std::string name;
    std::string contents;
    // Holds only the kind of entry, AE_IFREG, AE_IFDIR or AE_IFLNK in these tests. The permissions
    // are kept apart because libarchive takes the two through separate calls.
    mode_t type = AE_IFREG;
    mode_t permissions = 0644;
    // Used only when the type is AE_IFLNK.
    std::string linkTarget;
};

// Returns nothing because the ASSERT macros leave the function with a plain return. A caller
// carries on after such a failure, with the test already marked as failed.
void writeArchive(const fs::path& zip, const std::vector<ZipEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    ASSERT_EQ(archive_write_open_filename(writer, zip.c_str()), ARCHIVE_OK);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, item.permissions);
        if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.linkTarget.c_str());
        // The size goes into the header before the data and has to match the bytes that follow: 8
        // for "<plist/>". Folders and links have no data, so theirs is 0.
        archive_entry_set_size(entry, item.type == AE_IFREG ? static_cast<la_int64_t>(item.contents.size()) : 0);
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
        if (item.type == AE_IFREG && !item.contents.empty()) archive_write_data(writer, item.contents.data(), item.contents.size());
        archive_entry_free(entry);
    }
    // Closing finishes the ZIP with its central directory, so the file is complete only after this
    // call.
    archive_write_close(writer);
    archive_write_free(writer);
}

// Folders come before their contents and have names ending in a slash. The top parameter lets a
// row rename the app or put a second one beside it.
std::vector<ZipEntry> appEntries(const std::string& top = "Vantle.app") {
    return {{top + "/", "", AE_IFDIR, 0755, ""},
            {top + "/Contents/", "", AE_IFDIR, 0755, ""},
            {top + "/Contents/Info.plist", "<plist/>", AE_IFREG, 0644, ""},
            {top + "/Contents/MacOS/", "", AE_IFDIR, 0755, ""},
            {top + "/Contents/MacOS/Vantle", "#!/bin/sh\n", AE_IFREG, 0755, ""}};
}

class SingleAppArchive : public ::testing::Test {
protected:
    // The replace option sets the mode to exactly 0700, whatever the folder was created with.
    void SetUp() override { fs::permissions(folder.path(), fs::perms(0700), fs::perm_options::replace); }
    fs::path zipOf(const std::vector<ZipEntry>& entries) {
        // Counting up first gives archive-1.zip, archive-2.zip and so on, so the archives of one
        // test do not overwrite each other.
        const fs::path zip = folder.path() / ("archive-" + std::to_string(++made) + ".zip");
        writeArchive(zip, entries);
        return zip;
    }
    TemporaryFolder folder{"single-app"};
    int made = 0;
};

TEST_F(SingleAppArchive, ExpandsTheOneAppToItsDestinationAndRemovesTheStaging) {
    // Neither path may exist yet: the call creates both and fails if one is already there, as the
    // last test shows.
    const fs::path staging = folder.path() / "staging";
    const fs::path destination = folder.path() / "new.app";
    EXPECT_EQ(PrivateLegacyBootstrap::extractSingleApp(zipOf(appEntries()), staging, destination), destination);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(readText(destination / "Contents/Info.plist"), "<plist/>");
    struct stat status {};
    ASSERT_EQ(::stat((destination / "Contents/MacOS/Vantle").c_str(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so an unexpected special
    // bit would fail here as well as a lost execute bit.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(SingleAppArchive, RefusesEveryOtherArchiveWithItsError) {
    struct Row {
        std::string name;
        std::optional<std::vector<ZipEntry>> entries;  // nothing: not an archive at all
        // More than a place: its name decides how a bad tree is reported. For new.app the message
        // speaks of the candidate, for legacy-reference.app and migration-bridge.app of a retained
        // legacy tree.
        std::string destination;
        Case expected;
        std::string detailStart;  // for verificationStage
    };
    // Keeps the whole good app and appends to it, so the appended entries are the only fault. With
    // appEntries("Other.app") the archive holds ten entries, two apps of five each.
    auto with = [](std::vector<ZipEntry> extra, const std::string& top = "Vantle.app") {
        auto entries = appEntries(top);
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    // The last three rows have the right top level and fail only when the expanded tree is
    // verified. The target ../../.. starts from Vantle.app/Contents, so its first step reaches
    // Vantle.app, its second the staging folder and its third the folder above that. Mode 04755 is
    // 0755 plus the set-user-id bit.
    const std::vector<Row> rows{
        {"not an archive", std::nullopt, "new.app", Case::extractionFailed, ""},
        {"a second app", with(appEntries("Other.app")), "new.app", Case::invalidArchiveShape, ""},
        {"a hidden file beside the app", with({{".DS_Store", "x", AE_IFREG, 0644, ""}}), "new.app", Case::invalidArchiveShape, ""},
        {"a resource-fork folder", with({{"__MACOSX/", "", AE_IFDIR, 0755, ""}}), "new.app", Case::invalidArchiveShape, ""},
        {"the app under another name", appEntries("Vantle 2.app"), "new.app", Case::invalidArchiveShape, ""},
        {"a file named Vantle.app", std::vector<ZipEntry>{{"Vantle.app", "x", AE_IFREG, 0644, ""}}, "new.app", Case::invalidArchiveShape,
         ""},
        {"a link out of the tree in the candidate", with({{"Vantle.app/Contents/escape", "", AE_IFLNK, 0777, "/etc"}}), "new.app",
         Case::verificationStage, "Private bootstrap verification failed at candidate expanded tree: A legacy bundle contains an unsafe"},
        {"a link in a retained legacy app", with({{"Vantle.app/Contents/escape", "", AE_IFLNK, 0777, "../../.."}}), "legacy-reference.app",
         Case::verificationStage,
         "Private bootstrap verification failed at retained legacy expanded tree: A legacy bundle contains an unsafe"},
        {"a set-id file in a bridge", with({{"Vantle.app/Contents/MacOS/helper", "x", AE_IFREG, 04755, ""}}), "migration-bridge.app",
         Case::verificationStage, "Private bootstrap verification failed at retained legacy expanded tree: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path archive = folder.path() / "not-a-zip.zip";
        if (row.entries)
            archive = zipOf(*row.entries);
        else
            std::ofstream(archive, std::ios::binary) << "PK this is no archive";
        // The first row writes no numbered archive, so its folder is staging-0new.app; the second
        // row raises the counter and gets staging-1new.app. A fresh name matters because an
        // existing staging folder is an error of its own.
        const fs::path staging = folder.path() / ("staging-" + std::to_string(made) + row.destination);
        // Several rows share new.app, so a destination left behind by one row would also disturb
        // the next.
        const fs::path destination = folder.path() / row.destination;
        try {
            (void)PrivateLegacyBootstrap::extractSingleApp(archive, staging, destination);
            ADD_FAILURE() << "expanded";
        } catch (const PrivateLegacyBootstrapError& error) {
            EXPECT_EQ(error.kind(), row.expected) << error.what();
            if (!row.detailStart.empty()) {
                // With position 0, rfind can match only at the very beginning, which makes this a
                // test for a prefix.
                EXPECT_EQ(std::string(error.what()).rfind(row.detailStart, 0), 0u) << error.what();
            }
        }
        EXPECT_FALSE(fs::exists(destination)) << "the destination was touched";
        EXPECT_TRUE(fs::is_directory(staging)) << "the staging folder is the caller's to remove";
        // Does the caller's share of the cleanup.
        fs::remove_all(staging);
    }
}

TEST_F(SingleAppArchive, AnExistingStagingOrDestinationFailsWithTheSystemsError) {
    const fs::path zip = zipOf(appEntries());
    const fs::path staging = folder.path() / "staging";
    fs::create_directory(staging);
    // The archive is good and the path is what's wrong, so the error is a SystemError and not one
    // of the bootstrap's own kinds.
    EXPECT_THROW((void)PrivateLegacyBootstrap::extractSingleApp(zip, staging, folder.path() / "new.app"), SystemError);
    EXPECT_TRUE(fs::is_empty(staging)) << "nothing was expanded into a folder that was there before";
    // Staging has to be gone again, or the second half would fail for the same reason as the
    // first.
    fs::remove(staging);

    const fs::path destination = folder.path() / "new.app";
    // An empty folder is the telling case: a plain POSIX rename of a folder onto an empty folder
    // succeeds and replaces it, so a simple rename would not report the conflict.
    fs::create_directory(destination);
    EXPECT_THROW((void)PrivateLegacyBootstrap::extractSingleApp(zip, staging, destination), SystemError);
    EXPECT_TRUE(fs::is_empty(destination));
    EXPECT_TRUE(fs::exists(staging / "Vantle.app/Contents/Info.plist")) << "the expanded app stays in the staging folder";
}

}  // namespace
}  // namespace vantle::testing
