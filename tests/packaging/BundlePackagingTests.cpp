// What the build hands over: the staged bundle's modes and Info.plist, the bundle `cmake --install`
// lays down, and the per-test time limit of the suite itself.

#include "VantleAgentProtocol/VantleVersion.h"
#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/PropertyList.h"
#include "support/CodeSigningFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <set>
#include <sstream>

namespace vantle::testing {
namespace {

using namespace std::chrono_literals;

// The bundle's policy is read through the code-signing library, as vt-sign-bundle reads it.
[[maybe_unused]] const bool policyReaderSet = (CodeSigningTrust::setPolicyReader(&CodeSigningPolicyDocument::readPins), true);

// Every entry of a staged or installed tree whose mode is not the fixed one: folders and the
// listed executables 0755, every other file 0644, nothing else (no link) at all.
std::vector<std::string> entriesWithWrongModes(const fs::path& root, const std::set<std::string>& executables) {
    std::vector<std::string> wrong;
    auto check = [&](const fs::path& path, const std::string& relative) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            wrong.push_back(relative + " (unreadable)");
            return;
        }
        mode_t expected = 0;
        if (S_ISDIR(info.st_mode))
            expected = 0755;
        else if (S_ISREG(info.st_mode))
            expected = executables.contains(relative) ? 0755 : 0644;
        std::ostringstream mode;
        mode << std::oct << (info.st_mode & 07777);
        if (expected == 0 || (info.st_mode & 07777) != expected) wrong.push_back(relative + " (" + mode.str() + ")");
    };
    check(root, ".");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        check(entry.path(), fs::relative(entry.path(), root).string());
    }
    return wrong;
}

std::set<std::string> bundleExecutables() {
    std::set<std::string> executables;
    for (const auto& [_, contract] : CodeComponents::contracts()) executables.insert(contract.executableRelativePath);
    executables.insert(std::string(BundleLayout::updateInstallStep));
    executables.insert(std::string(BundleLayout::toolLauncher));
    return executables;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += item + "\n";
    return text;
}

TEST(StagedBundle, EveryEntryHasItsFixedModeAndTheBundlePassesAsProtected) {
    auto wrong = entriesWithWrongModes(stagedBundle(), bundleExecutables());
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
    EXPECT_TRUE(fs::exists(stagedBundle() / "Contents/Info.plist"));
    wrong = entriesWithWrongModes(fs::path(VANTLE_BINARY_DIR) / "tests/Resources", {});
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
    // The test build's stand-in for a root-owned installation.
    EXPECT_TRUE(CodeSignatureCheck::isProtectedInstall(stagedBundle().string()));
}

TEST(StagedBundle, InfoPlistCarriesTheVersionAndIdentifierAndIsSigned) {
    const fs::path plist = stagedBundle() / "Contents/Info.plist";
    ASSERT_TRUE(fs::exists(plist));
    EXPECT_EQ(PropertyList::topLevelStringOfFile(plist, "CFBundleShortVersionString"), std::string(VantleVersion::marketing));
    EXPECT_EQ(PropertyList::topLevelStringOfFile(plist, "CFBundleVersion"), std::string(VantleVersion::build));
    EXPECT_EQ(PropertyList::topLevelStringOfFile(plist, "CFBundleIdentifier"), CodeComponents::contracts().at("main").bundleIdentifier);

    // The signed tree covers it: a copy verifies until its Info.plist changes or goes.
    BuildTreeTemporaryFolder folder;
    const fs::path app = copyStagedBundle(folder.path());
    const auto verify = [&] {
        CodeSignatureCheck::verifyBundleOnDisk(app.string(), CodeSigningTrust::ofBundle(app), CodeSigningClock::now());
    };
    EXPECT_NO_THROW(verify());
    auto bytes = readPlainFile(app / "Contents/Info.plist");
    ASSERT_TRUE(bytes);
    auto text = stringOf(*bytes);
    const std::string version = ">" + std::string(VantleVersion::marketing) + "<";
    ASSERT_NE(text.find(version), std::string::npos);
    text.replace(text.find(version), version.size(), ">9.9.999<");
    writeBytes(app / "Contents/Info.plist", bytesOf(text));
    fs::permissions(app / "Contents/Info.plist", fs::perms(0644));
    EXPECT_THROW(verify(), PrivateCodeSigningPolicyError);
    fs::remove(app / "Contents/Info.plist");
    EXPECT_THROW(verify(), PrivateCodeSigningPolicyError);
}

// `sudo make install` (and `make run`, which calls it) builds as root. It must build in a folder
// of its own: were it the person's `build/`, that folder would become root's and the person's
// next plain `make` would fail to write to it. Read from the Makefile's own dry run.
TEST(Makefile, TheInstallBuildsInAFolderOfItsOwnNotInThePersonsBuildFolder) {
    ChildProcessOptions dryRun;
    dryRun.executable = "/usr/bin/make";
    if (!ChildProcess::canExecute(dryRun.executable)) GTEST_SKIP() << "needs make";
    dryRun.arguments = {"--no-print-directory", "-n", "-C", VANTLE_SOURCE_DIR, "install"};
    dryRun.environment = {"PATH=/usr/bin:/bin"};
    auto result = ChildProcess::run(dryRun, {}, 60s);
    ASSERT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
    const std::string commands = stringOf(result.standardOutput);
    EXPECT_NE(commands.find("cmake -S . -B build-install "), std::string::npos) << commands;
    EXPECT_NE(commands.find("cmake --install build-install"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("-B build "), std::string::npos) << commands;
    EXPECT_EQ(commands.find("--install build\n"), std::string::npos) << commands;
}

// A test that hangs must end at its own limit, not at the limit of the whole run.
TEST(TestSuite, EveryTestHasATimeLimit) {
    ChildProcessOptions list;
    list.executable = VANTLE_CTEST_COMMAND;
    list.arguments = {"--show-only=json-v1", "--test-dir", VANTLE_BINARY_DIR};
    list.environment = {"PATH=/usr/bin:/bin"};
    auto result = ChildProcess::run(list, {}, 120s);
    ASSERT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
    const auto document = nlohmann::json::parse(stringOf(result.standardOutput));
    ASSERT_FALSE(document.at("tests").empty());
    std::vector<std::string> unlimited;
    for (const auto& test : document.at("tests")) {
        double limit = 0;
        for (const auto& property : test.value("properties", nlohmann::json::array())) {
            if (property.at("name") == "TIMEOUT") limit = property.at("value").get<double>();
        }
        if (limit <= 0) unlimited.push_back(test.at("name").get<std::string>());
    }
    EXPECT_TRUE(unlimited.empty()) << joined(unlimited);
}

}  // namespace
}  // namespace vantle::testing
