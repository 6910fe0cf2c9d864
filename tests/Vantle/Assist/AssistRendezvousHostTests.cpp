// The rendezvous connector's host is the installed copy's setting. A value in the person's own
// defaults, which any program of theirs can write, neither sets nor redirects it.

#include "Vantle/Assist/AssistRendezvousHost.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "support/TemporaryFolder.h"
#include "support/TrialInstallSettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantle {
namespace {

using testing::TrialInstallSettings;

// Checks that the connector's host is read from the installed settings alone. SetUp points the
// home and the install root at trial folders and plants a rival host in the home's defaults, where
// it stays for every row. Each row then changes the installed setting and compares the host and
// the sentence shown when there is none. The rows share one trial install and run in order, each
// starting from the file the last one left.
class ConnectorHostFromTheInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        // Set before the defaults are written, so that the planted host lands in the trial home
        // and not in the real one.
        TestHooks::setHomeOverride(home_.path());
        TestHooks::setInstallRootOverride(trial_.root());
        // What an agent running as the person would write.
        UserDefaults::standard().setString("assistRendezvousHost", "agents-own-connector.example");
    }
    void TearDown() override {
        // Cleared while home_ and trial_ still exist, so no override outlives its folder and
        // reaches a later test.
        TestHooks::setInstallRootOverride(std::nullopt);
        TestHooks::setHomeOverride(std::nullopt);
    }

    testing::TemporaryFolder home_{"vt-connector-home"};
    TrialInstallSettings trial_;
};

TEST_F(ConnectorHostFromTheInstall, OnlyTheInstalledHostCountsTheHomeDefaultsNeverDo) {
    const std::string file = trial_.file(InstallSettings::assistRendezvousHost).string();
    const struct {
        const char* situation;
        std::function<void()> install;
        std::optional<std::string> host;
        std::string sentence;
    } rows[] = {
        {"no setting: the home's value does not stand in", [] {}, std::nullopt, std::string(AssistRendezvousHost::missingMessage)},
        {"a host name: the home's value does not redirect it",
         [&] { trial_.write(InstallSettings::assistRendezvousHost, "connector.example.net"); }, "connector.example.net", ""},
        {"an ssh option in place of a host", [&] { trial_.write(InstallSettings::assistRendezvousHost, "-oProxyCommand=sh"); },
         std::nullopt, file + " is not used: it does not hold a host name."},
        {"a link in place of the file",
         [&] {
             // The row before left a regular file here, and create_symlink fails on a path that
             // already exists.
             std::filesystem::remove(file);
             std::filesystem::create_symlink("/etc/hostname", file);
         },
         std::nullopt, file + " is not used: it is a symbolic link."},
    };
    for (const auto& row : rows) {
        row.install();
        EXPECT_EQ(AssistRendezvousHost::configured(), row.host) << row.situation;
        const std::string sentence = AssistRendezvousHost::unavailableSentence();
        // Only the start is compared, because the sentence goes on to name the install command,
        // which is checked below.
        EXPECT_TRUE(sentence.starts_with(row.sentence)) << row.situation << ": " << sentence;
        if (row.host)
            EXPECT_EQ(sentence, "");
        else
            EXPECT_NE(sentence.find("sudo make install ASSIST_RENDEZVOUS_HOST=<host>"), std::string::npos) << sentence;
    }
}

}  // namespace
}  // namespace vantle
