/*
 * Checks, on real files in a temporary folder, how the companion tool is linked into a home folder
 * and how a login shell's profile gets its PATH block. The fixture gives each test a small app
 * bundle and an empty home; sync is tried on the link, ensureShellPath on the profile, and
 * syncBundled on bundle and home together. Refusals are told apart by the kind of the SyncError
 * thrown. Besides results, the tests compare link text, modes, inodes and modification times,
 * which show whether a file was left alone or rewritten with equal content.
 */
#include "Vantle/Entry/CompanionCLIInstaller.h"

#include "VantlePlatform/Base/SystemError.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace CompanionCLIInstaller;
using testing::readText;

// The expected text is written out here instead of being taken from the installer, so a change of
// a single character there fails the comparisons. It has no line feed at its end; tests that
// compare a whole profile add one.
const std::string block =
    "# >>> Vantle companion >>>\n"
    "case \":$PATH:\" in\n"
    "  *\":$HOME/.local/bin:\"*) ;;\n"
    "  *) export PATH=\"$HOME/.local/bin:$PATH\" ;;\n"
    "esac\n"
    "# <<< Vantle companion <<<";

// The stream is closed, and so flushed, before chmod runs. The mode is set by chmod because the
// mode of a newly created file depends on the umask. A failed ASSERT leaves only this helper, so
// the calling test runs on.
void writeText(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct stat statOf(const fs::path& path) {
    struct stat status {};
    // lstat describes a link itself and not what it points to, which lets the callers notice a
    // link that was replaced. On failure the zeroed struct is returned, with the failure already
    // recorded.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

bool sameModificationTime(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Only direct entries are looked at. The iterator throws when the folder does not exist, so
// callers pass one that must be there by then.
bool holdsStagingFile(const fs::path& folder, const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix)) return true;
    return false;
}

// Only SyncError is caught: an exception of another type passes through and fails the test.
template <class Body>
SyncError::Case syncErrorOf(Body body) {
    try {
        body();
    } catch (const SyncError& error) {
        return error.kind();
    }
    // The value returned after this is a filler. A test that expects missingPayload still fails
    // when nothing is thrown, because the failure is recorded here.
    ADD_FAILURE() << "no SyncError";
    return SyncError::Case::missingPayload;
}

class CompanionCLIInstallerTest : public ::testing::Test {
protected:
    // home_ stays empty and .local/bin is not made, so a first sync has to create the folders. The
    // tests that need a profile or something at the target write it themselves.
    void SetUp() override {
        home_ = root_ / "home";
        bundle_ = root_ / "Vantle.app";
        fs::create_directories(home_);
        fs::create_directories(bundle_ / "Contents/MacOS");
        payload_ = bundle_ / "Contents/MacOS/vantle";
        writeText(payload_, "#!/bin/sh\necho companion v2\n", 0755);
        target_ = home_ / ".local/bin/vantle";
    }

    // Must be declared before root_, which is initialised from it; members are initialised in
    // order of declaration.
    const vantle::testing::TemporaryFolder rootFolder_{"vantle-companion", "/tmp"};
    const fs::path root_ = rootFolder_.path();
    fs::path home_, bundle_, payload_, target_;
};

// Gives the text stored in the link, unresolved. Comparing it with payload_ therefore demands that
// exact absolute path, not just a link that ends at the same file.
fs::path linkText(const fs::path& path) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path))) << path;
    return fs::read_symlink(path);
}

TEST_F(CompanionCLIInstallerTest, FirstSyncCreatesTheFolderAndLinksTheBundledTool) {
    EXPECT_EQ(sync(payload_, target_), SyncResult::installed);
    // A link, never a copy: a copy would run without the installed tool's group.
    EXPECT_EQ(linkText(target_), payload_);
    EXPECT_EQ(readText(target_), readText(payload_));
    EXPECT_EQ(statOf(home_ / ".local/bin").st_mode & 07777, 0755u);
    EXPECT_FALSE(holdsStagingFile(home_ / ".local/bin", ".vantle-update-"));
}

TEST_F(CompanionCLIInstallerTest, MatchingLinkIsLeftInPlace) {
    ASSERT_EQ(sync(payload_, target_), SyncResult::installed);
    // Taken from the link itself. Replacing the link with an equal new one would show in the inode
    // or the modification time, even though the link text stays the same.
    struct stat before = statOf(target_);
    EXPECT_EQ(sync(payload_, target_), SyncResult::unchanged);
    struct stat after = statOf(target_);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(sameModificationTime(before, after));
}

TEST_F(CompanionCLIInstallerTest, WhateverElseIsAtTheTargetIsReplacedByTheLinkNotFollowed) {
    struct Row {
        const char* situation;
        std::function<void()> prepare;
    };
    const fs::path elsewhere = root_ / "elsewhere";
    const Row rows[] = {
        // A copy installed by an earlier version, even one equal to the bundle's tool.
        {"an identical copy", [&] { writeText(target_, readText(payload_), 0755); }},
        {"a stale copy", [&] { writeText(target_, "#!/bin/sh\necho companion v1\n", 0755); }},
        {"a link to someone else's file", [&] { fs::create_symlink(elsewhere, target_); }},
        {"a relative link to the tool", [&] { fs::create_symlink(fs::relative(payload_, target_.parent_path()), target_); }},
        {"a dangling link", [&] { fs::create_symlink(root_ / "gone", target_); }},
    };
    // A link counts as matching by its text, not by where it leads: the relative row stores
    // ../../../Vantle.app/Contents/MacOS/vantle, which reaches the tool and is still replaced.
    for (const Row& row : rows) {
        // Each row starts without the link that the row before it left; otherwise create_symlink
        // would fail on the existing name.
        fs::remove_all(home_ / ".local");
        fs::create_directories(target_.parent_path());
        writeText(elsewhere, "someone else's file", 0644);
        row.prepare();
        EXPECT_EQ(sync(payload_, target_), SyncResult::installed) << row.situation;
        EXPECT_EQ(linkText(target_), payload_) << row.situation;
        // Writing or changing the mode through the old link would alter this file, so its content
        // and mode show that only the name at the target was replaced.
        EXPECT_EQ(readText(elsewhere), "someone else's file") << row.situation;
        EXPECT_EQ(statOf(elsewhere).st_mode & 07777, 0644u) << row.situation;
        EXPECT_FALSE(holdsStagingFile(target_.parent_path(), ".vantle-update-")) << row.situation;
    }
}

TEST_F(CompanionCLIInstallerTest, AFolderAtTheTargetIsAnErrorAndIsLeftAlone) {
    // The folder is not empty, so a plain rename or unlink cannot take its place. The error is a
    // SystemError, not one of the SyncError kinds.
    fs::create_directories(target_ / "inside");
    EXPECT_THROW(sync(payload_, target_), SystemError);
    EXPECT_TRUE(fs::is_directory(target_ / "inside"));
    EXPECT_FALSE(holdsStagingFile(target_.parent_path(), ".vantle-update-"));
}

TEST_F(CompanionCLIInstallerTest, PayloadThatIsMissingOrNotARegularExecutableIsRefused) {
    fs::remove(payload_);
    EXPECT_EQ(syncErrorOf([&] { sync(payload_, target_); }), SyncError::Case::missingPayload);

    writeText(payload_, "data", 0644);
    EXPECT_EQ(syncErrorOf([&] { sync(payload_, target_); }), SyncError::Case::invalidPayload);

    fs::remove(payload_);
    // A folder normally carries execute bits too, so a check of the mode alone would let it pass.
    fs::create_directory(payload_);
    EXPECT_EQ(syncErrorOf([&] { sync(payload_, target_); }), SyncError::Case::invalidPayload);

    fs::remove(payload_);
    // The file behind the link is a proper executable; the link itself is the reason for the
    // refusal.
    writeText(root_ / "real", "#!/bin/sh\n", 0755);
    fs::create_symlink(root_ / "real", payload_);
    EXPECT_EQ(syncErrorOf([&] { sync(payload_, target_); }), SyncError::Case::invalidPayload);
    // exists follows links, and payload_ now leads to a real file, so a link left at the target by
    // any of the four calls would be found here.
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(CompanionCLIInstallerTest, MissingPayloadStopsBeforeTheShellProfile) {
    fs::remove(payload_);
    EXPECT_EQ(syncErrorOf([&] { syncBundled(bundle_, home_); }), SyncError::Case::missingPayload);
    // An empty home shows that neither .local nor a profile was written before the payload was
    // found missing.
    EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(CompanionCLIInstallerTest, ErrorSentencesAreFixed) {
    EXPECT_STREQ(SyncError(SyncError::Case::missingPayload).what(), "The Vantle app does not contain its companion CLI.");
    EXPECT_STREQ(SyncError(SyncError::Case::malformedManagedShellBlock).what(),
                 "The Vantle block in the login-shell profile is incomplete, so it was left unchanged.");
}

TEST_F(CompanionCLIInstallerTest, ProfileChosenByTheLoginShell) {
    struct Row {
        const char* shell;
        std::vector<std::string> present;
        std::optional<std::string> profile;
    };
    // For bash the first existing file of .bash_profile, .bash_login and .profile is chosen, and
    // .bash_profile when there is none. An existing .profile does not make fish supported.
    const Row rows[] = {
        {"/bin/zsh", {}, ".zprofile"},
        {"/usr/bin/bash", {}, ".bash_profile"},
        {"/opt/homebrew/bin/bash", {".profile"}, ".profile"},
        {"/bin/bash", {".bash_login", ".profile"}, ".bash_login"},
        {"/bin/bash", {".bash_profile", ".bash_login", ".profile"}, ".bash_profile"},
        {"/bin/sh", {}, ".profile"},
        {"/usr/bin/fish", {".profile"}, std::nullopt},
        {"/bin/dash", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        fs::path home = root_ / "shell-home";
        fs::remove_all(home);
        fs::create_directories(home);
        for (const auto& name : row.present) writeText(home / name, "# mine\n");
        auto chosen = shellProfile(home, row.shell);
        if (row.profile) {
            // Comparing the optional itself is deliberate: an empty one is unequal to the path and
            // fails the check without being dereferenced.
            EXPECT_EQ(chosen, home / *row.profile) << row.shell;
        } else {
            EXPECT_FALSE(chosen.has_value()) << row.shell;
        }
    }
}

TEST_F(CompanionCLIInstallerTest, MissingProfileGetsTheBlockAndOneLineFeedWithMode0644) {
    EXPECT_EQ(ensureShellPath(home_, "/bin/zsh"), ShellPathResult::added);
    EXPECT_EQ(readText(home_ / ".zprofile"), block + "\n");
    EXPECT_EQ(statOf(home_ / ".zprofile").st_mode & 07777, 0644u);
    EXPECT_FALSE(holdsStagingFile(home_, ".vantle-shell-path-"));
}

TEST_F(CompanionCLIInstallerTest, BlockIsAppendedOnceAndASecondRunChangesNothing) {
    // The content has no final line feed, so one has to be put before the block; without it the
    // begin marker would join the export line. Mode 0600 differs from the 0644 of a new profile,
    // which makes a lost mode visible.
    writeText(home_ / ".zprofile", "export EDITOR=vi", 0600);
    EXPECT_EQ(ensureShellPath(home_, "/bin/zsh"), ShellPathResult::added);
    EXPECT_EQ(readText(home_ / ".zprofile"), "export EDITOR=vi\n" + block + "\n");
    EXPECT_EQ(statOf(home_ / ".zprofile").st_mode & 07777, 0600u) << "the old profile's mode is kept";

    struct stat before = statOf(home_ / ".zprofile");
    EXPECT_EQ(ensureShellPath(home_, "/bin/zsh"), ShellPathResult::alreadyPresent);
    struct stat after = statOf(home_ / ".zprofile");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(sameModificationTime(before, after));
}

TEST_F(CompanionCLIInstallerTest, ProfilesThatCannotBeEditedSafelyAreLeftExactlyAsTheyWere) {
    struct Row {
        const char* situation;
        std::string content;
        SyncError::Case error;
    };
    // A single marker, or both markers around other lines, is an error and not a reason to append
    // a second block. The size row is 1024 * 1024 + 1 bytes.
    const Row rows[] = {
        {"only the begin marker", "x\n# >>> Vantle companion >>>\n", SyncError::Case::malformedManagedShellBlock},
        {"only the end marker", "# <<< Vantle companion <<<\n", SyncError::Case::malformedManagedShellBlock},
        {"block with an edited line", "# >>> Vantle companion >>>\nesac\n# <<< Vantle companion <<<\n",
         SyncError::Case::malformedManagedShellBlock},
        {"not UTF-8", "export A=\xff\xfe\n", SyncError::Case::invalidShellProfile},
        {"one byte over 1 MiB", std::string(1048577, '#'), SyncError::Case::oversizedShellProfile},
    };
    for (const Row& row : rows) {
        fs::path profile = home_ / ".profile";
        writeText(profile, row.content, 0640);
        struct stat before = statOf(profile);
        EXPECT_EQ(syncErrorOf([&] { ensureShellPath(home_, "/bin/sh"); }), row.error) << row.situation;
        EXPECT_EQ(readText(profile), row.content) << row.situation;
        EXPECT_TRUE(sameModificationTime(before, statOf(profile))) << row.situation;
        EXPECT_FALSE(holdsStagingFile(home_, ".vantle-shell-path-")) << row.situation;
    }
}

TEST_F(CompanionCLIInstallerTest, ProfileOfExactly1MiBIsProcessed) {
    // 1048575 characters and a line feed make 1048576 bytes, the largest size accepted. As the
    // text already ends in a line feed, only the block and its own line feed are added. The limit
    // applies to the profile as found, not to the longer result.
    writeText(home_ / ".profile", std::string(1048575, '#') + "\n");
    EXPECT_EQ(ensureShellPath(home_, "/bin/sh"), ShellPathResult::added);
    EXPECT_EQ(fs::file_size(home_ / ".profile"), 1048576u + block.size() + 1);
}

TEST_F(CompanionCLIInstallerTest, SymbolicLinkProfileIsNotARegularFile) {
    // The linked file would be a valid profile by itself, so the refusal comes from the link
    // alone.
    writeText(root_ / "shared-profile", "# shared\n");
    fs::create_symlink(root_ / "shared-profile", home_ / ".zprofile");
    EXPECT_EQ(syncErrorOf([&] { ensureShellPath(home_, "/bin/zsh"); }), SyncError::Case::invalidShellProfile);
    EXPECT_EQ(readText(root_ / "shared-profile"), "# shared\n");
}

TEST_F(CompanionCLIInstallerTest, UnsupportedShellTouchesNothing) {
    EXPECT_EQ(ensureShellPath(home_, "/usr/local/bin/fish"), ShellPathResult::unsupportedShell);
    EXPECT_TRUE(fs::is_empty(home_));
}

}  // namespace
}  // namespace vantle
