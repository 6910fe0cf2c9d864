// The installed copy's own settings are read only where nothing but root can have put them: every
// folder from the (trial) root down and the file itself root's and closed to others' writes, no
// link on the way, one line of text.

#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include "support/TrialInstallSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TrialInstallSettings;

// Neither root's uid nor root's gid, so giving a file or folder to this id breaks root ownership
// on its own, with the mode left alone.
constexpr uid_t someoneElse = 65534;

// Points InstallSettings::read, which takes no root argument, at a trial root by way of the
// TestHooks override.
class InstallSettingsRead : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, so trial_ stays empty and the test body does not
        // run; the bodies may therefore use trial_ without checking it.
        if (const std::string reason = TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        trial_.emplace();
        TestHooks::setInstallRootOverride(trial_->root());
    }
    // Runs after a skip as well, and before trial_ is destroyed, so the override is cleared while
    // the folder it names still exists.
    void TearDown() override { TestHooks::setInstallRootOverride(std::nullopt); }

    // Optional so that the trial root is built after the check in SetUp has passed, not when the
    // fixture is constructed.
    std::optional<TrialInstallSettings> trial_;
};

// Absence is an empty optional and not an exception, whether the folder, the one file or the text
// in it is missing. InstallSettingError is kept for settings that are there but refused.
TEST_F(InstallSettingsRead, ARootOwnedSettingIsReadAndAMissingOneIsNone) {
    EXPECT_EQ(InstallSettings::read(InstallSettings::relayURL), std::nullopt) << "no settings folder at all";
    trial_->write(InstallSettings::assistRendezvousHost, "connector.example.net");
    EXPECT_EQ(InstallSettings::read(InstallSettings::relayURL), std::nullopt) << "the folder without this setting";
    EXPECT_EQ(InstallSettings::read(InstallSettings::assistRendezvousHost), "connector.example.net");
    EXPECT_EQ(InstallSettings::file(InstallSettings::relayURL), trial_->file("relay-url"));

    trial_->write(InstallSettings::relayURL, "  https://relay.example/\t");
    EXPECT_EQ(InstallSettings::read(InstallSettings::relayURL), "https://relay.example/") << "blanks around the line are not part of it";
    trial_->write(InstallSettings::relayURL, "");
    EXPECT_EQ(InstallSettings::read(InstallSettings::relayURL), std::nullopt) << "an empty line sets nothing";
}

// Each row spoils one thing about a good setting; the read must refuse with a sentence that names
// the file and says why, never hand out the value.
TEST_F(InstallSettingsRead, WhatSomeoneOtherThanRootCouldHaveChangedIsRefusedWithItsReason) {
    // One spoiled setting: spoil changes a good trial root, kind is the expected error case, and
    // reason is a fragment looked for inside the sentence, not the whole of it.
    struct Row {
        const char* situation;
        std::function<void(const TrialInstallSettings&)> spoil;
        InstallSettingError::Case kind;
        std::string reason;
    };
    // The rows capture this lambda by reference, so it has to be declared before them and live as
    // long as they do.
    const auto file = [](const TrialInstallSettings& t) { return t.file(InstallSettings::relayURL); };
    // An ASSERT inside a spoil lambda returns from that lambda alone; the loop still goes on to
    // the read for that row.
    const std::vector<Row> rows = {
        {"the file writable by others", [&](const TrialInstallSettings& t) { ::chmod(file(t).c_str(), 0666); },
         InstallSettingError::Case::unsafeFile, "it can be changed by someone other than root"},
        {"the file writable by its group", [&](const TrialInstallSettings& t) { ::chmod(file(t).c_str(), 0664); },
         InstallSettingError::Case::unsafeFile, "it can be changed by someone other than root"},
        {"the file owned by a user",
         [&](const TrialInstallSettings& t) { ASSERT_EQ(::chown(file(t).c_str(), someoneElse, someoneElse), 0); },
         InstallSettingError::Case::unsafeFile, "it can be changed by someone other than root"},
        {"the settings folder owned by a user",
         [](const TrialInstallSettings& t) { ASSERT_EQ(::chown(t.folder().c_str(), someoneElse, someoneElse), 0); },
         InstallSettingError::Case::unsafeFolder, "can be changed by someone other than root"},
        {"a folder above it writable by others", [](const TrialInstallSettings& t) { ::chmod(t.folder().parent_path().c_str(), 01777); },
         InstallSettingError::Case::unsafeFolder, "can be changed by someone other than root"},
        {"the trial root writable by others", [](const TrialInstallSettings& t) { ::chmod(t.root().c_str(), 0777); },
         InstallSettingError::Case::unsafeFolder, "can be changed by someone other than root"},
        {"the file a link to a root-owned file",
         [&](const TrialInstallSettings& t) {
             // Renaming keeps owner and mode, so the link's target is still a good file and the
             // link itself is the one thing wrong.
             fs::rename(file(t), t.folder() / "elsewhere");
             fs::create_symlink(t.folder() / "elsewhere", file(t));
         },
         InstallSettingError::Case::unsafeFile, "it is a symbolic link"},
        {"the settings folder a link to a root-owned folder",
         [](const TrialInstallSettings& t) {
             fs::rename(t.folder(), t.root() / "elsewhere");
             fs::create_directory_symlink(t.root() / "elsewhere", t.folder());
         },
         InstallSettingError::Case::unsafeFolder, "is not a plain folder"},
        {"a FIFO in the file's place",
         [&](const TrialInstallSettings& t) {
             // Opening a FIFO for reading normally waits for a writer, and none comes here, so a
             // read that did not guard against this would hang the test.
             fs::remove(file(t));
             ASSERT_EQ(::mkfifo(file(t).c_str(), 0644), 0);
         },
         InstallSettingError::Case::unsafeFile, "it is not a plain file"},
        {"two lines",
         [&](const TrialInstallSettings& t) { t.write(InstallSettings::relayURL, "https://relay.example/\nhttps://other.example/"); },
         InstallSettingError::Case::notOneLine, "it does not hold one line of text"},
        {"a control character",
         [&](const TrialInstallSettings& t) { t.write(InstallSettings::relayURL, std::string("https://relay.example/\x1b[2J")); },
         InstallSettingError::Case::notOneLine, "it does not hold one line of text"},
        {"a file larger than a setting", [&](const TrialInstallSettings& t) { t.write(InstallSettings::relayURL, std::string(5000, 'a')); },
         InstallSettingError::Case::notOneLine, "it does not hold one line of text"},
    };
    for (const Row& row : rows) {
        // A fresh root per row keeps one row's damage out of the next; the override set by the
        // fixture is moved to it.
        TrialInstallSettings trial;
        TestHooks::setInstallRootOverride(trial.root());
        trial.write(InstallSettings::relayURL, "https://relay.example/");
        // The good setting must read back first, otherwise a refusal below could come from the
        // setup and not from what the row spoils.
        ASSERT_EQ(InstallSettings::read(InstallSettings::relayURL), "https://relay.example/") << row.situation;
        row.spoil(trial);
        try {
            const auto value = InstallSettings::read(InstallSettings::relayURL);
            // Returning nothing counts as a failure too: a spoiled setting must be told apart from
            // one that was never set.
            ADD_FAILURE() << row.situation << ": read " << value.value_or("nothing");
        } catch (const InstallSettingError& refused) {
            EXPECT_EQ(refused.kind(), row.kind) << row.situation;
            const std::string sentence = refused.what();
            // The sentence starts with the setting's file even in the rows where a folder is at
            // fault; the reason that follows tells the two apart.
            EXPECT_TRUE(sentence.starts_with(file(trial).string() + " is not used: ")) << row.situation << ": " << sentence;
            EXPECT_NE(sentence.find(row.reason), std::string::npos) << row.situation << ": " << sentence;
        }
        // The folder a row gave away is root's again, so that the trial root can be removed.
        ::chown(trial.folder().c_str(), 0, 0);
    }
}

}  // namespace
}  // namespace vantle
