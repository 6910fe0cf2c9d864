// The app's code-identity checks in-process, where the failing check's name is visible.

#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "VantlePlatform/Files/BundleResources.h"
#include "support/CodeSigningFixtures.h"

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/xattr.h>

#include <csignal>

namespace vantle::testing {
namespace {

// Runs the code-identity verifiers directly and compares the name or message of the check that
// refused, so a case shows which check acted and not merely that one did. The installable-app and
// running-process tests pass their calls through failedCheck, which turns the outcome into text.
// Tests that alter a bundle do so on a copy in a temporary folder, which leaves the staged bundle
// as it was for the rest. The leaf tests work the same way on a copy of the resources and of the
// policy, and the tree tests compare two copies.
const fs::path testResources() { return BundleResources::resourcesFolder(); }

// Decodes the policy anew for every call, so a test can change its copy without affecting another.
PrivateCodeSigningPolicy bundlePolicy() {
    return PrivateCodeSigningPolicy::decode(*readPlainFile(testResources() / "private-code-signing-policy.json"));
}

// Gives "passed" when the body returns and the error's detail when its kind is invalidCode. Policy
// errors of another kind get the prefix "other: ", so their message can't pass for a check name.
// Exceptions of other types leave this function and fail the test.
std::string failedCheck(const std::function<void()>& body) {
    try {
        body();
    } catch (const PrivateCodeSigningPolicyError& error) {
        return error.kind() == PrivateCodeSigningPolicyError::Case::invalidCode ? error.detail() : std::string("other: ") + error.what();
    }
    return "passed";
}

// A process stopped right after it started the given executable, killed when done.
class StoppedProcess {
public:
    explicit StoppedProcess(const fs::path& executable) {
        // The child asks to be traced before execve, so the kernel stops it with a trap once the
        // new executable is loaded and before it runs an instruction of it. If execve fails, _exit
        // ends the child without running the exit handlers copied from the test program.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
            char* environment[] = {nullptr};
            ::execve(executable.c_str(), argv, environment);
            ::_exit(127);
        }
        // The wait returns at that trap, so when the constructor is done the process already shows
        // the new executable and stays there for the checks.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // SIGKILL also ends a process that is stopped under tracing. The wait then reaps it, so no
    // zombie is left behind.
    ~StoppedProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(PrivateCodeVerifier, InstallableAppNamesTheFailingCheck) {
    const auto policy = bundlePolicy();
    // One moment serves all cases, so they can't differ by the time at which they were checked.
    const auto now = PrivateCodeVerifier::Clock::now();
    struct Case {
        const char* expected;
        std::function<void(const fs::path&)> tamper;
    };
    // Each row names the check expected to refuse after its one change. The first row changes
    // nothing and shows that a plain copy passes, without which the refusals below would prove
    // little.
    const std::vector<Case> cases = {
        {"passed", [](const fs::path&) {}},
        {"symlink", [](const fs::path& app) { fs::create_symlink("x", app / "Contents/Helpers/Vantle Recovery.app/.hidden"); }},
        {"executable-allowlist",
         [](const fs::path& app) {
             // The execute bit decides this row: an added file without it, like "extra" further
             // down, is reported as "main". With it, the allowlist is the check that gets named.
             writeBytes(app / "Contents/Resources/tool.sh", bytesOf("#!/bin/sh\n"));
             fs::permissions(app / "Contents/Resources/tool.sh", fs::perms::owner_exec, fs::perm_options::add);
         }},
        {"executable-allowlist",
         [](const fs::path& app) { fs::permissions(app / "Contents/MacOS/vt-assistd", fs::perms::all, fs::perm_options::remove); }},
        {"main", [](const fs::path& app) { writeBytes(app / "Contents/embedded.provisionprofile", bytesOf("")); }},
        {"main", [](const fs::path& app) { writeBytes(app / "Contents/Resources/extra", bytesOf("")); }},
        {"custodyBroker", [](const fs::path& app) { flipFirstByteAfter(app / "Contents/MacOS/vt-custody-broker", 100); }},
        {"recoveryHelper",
         [](const fs::path& app) {
             // The changed byte lies inside the nested app's own executable, and the refusal
             // carries the helper's name instead of the outer app's.
             flipFirstByteAfter(app / "Contents/Helpers/Vantle Recovery.app/Contents/MacOS/VantleRecoveryHelper", 100);
         }},
        {"cli-entitlements",
         [](const fs::path& app) { fs::permissions(app / "Contents/MacOS/vantle", fs::perms::set_gid, fs::perm_options::add); }},
        {"viridid-entitlements",
         [](const fs::path& app) {
             // A file capability (version 2, no capability bits) is still a capability record.
             const std::uint8_t record[20] = {0, 0, 0, 2};
             // The record is 20 bytes long: a 4-byte version word and two pairs of 4-byte masks,
             // all zero here. Setting this attribute needs a privilege, so the result is asserted
             // and a refused write is reported as itself.
             ASSERT_EQ(::setxattr((app / "Contents/MacOS/vt-assistd").c_str(), "security.capability", record, sizeof record, 0), 0);
         }},
        {"main",
         [](const fs::path& app) {
             // The manifest is signed again with a fresh key and its self-signed certificate. The
             // signature fits its certificate, yet the policy doesn't list that certificate, so
             // the app is refused.
             auto otherKey = makeP256Key();
             auto self = makeCertificate(otherKey.get(), "Vantle Private Code Signing Other", nullptr, otherKey.get());
             resignManifest(app, self.get(), otherKey.get());
         }},
    };
    for (const auto& c : cases) {
        // A new copy for each case keeps one change from adding to the next.
        BuildTreeTemporaryFolder folder;
        const fs::path app = copyStagedBundle(folder.path());
        c.tamper(app);
        EXPECT_EQ(failedCheck([&] { PrivateCodeVerifier::verifyInstallableApp(app.string(), policy, now); }), c.expected) << c.expected;
    }
    BuildTreeTemporaryFolder folder;
    // An unaltered copy of the bundle, but in a folder whose name lacks the .app ending.
    const fs::path notApp = folder.path() / "Vantle";
    fs::copy(stagedBundle(), notApp, fs::copy_options::recursive);
    EXPECT_EQ(failedCheck([&] { PrivateCodeVerifier::verifyInstallableApp(notApp.string(), policy, now); }), "main");
}

TEST(PrivateCodeVerifier, RunningProcessChecks) {
    const auto policy = bundlePolicy();
    const auto now = PrivateCodeVerifier::Clock::now();
    const fs::path stagedCli = stagedBundle() / "Contents/MacOS/vantle";
    // The detail starts with the role that was asked for. It is the bare role for process 0 here
    // and for the role "nobody" below, and gets the ending "-path" when the process runs another
    // file than expected.
    EXPECT_EQ(failedCheck([&] { PrivateCodeVerifier::verifyRunningProcess(0, stagedCli.string(), "cli", policy, now); }), "cli");
    EXPECT_EQ(failedCheck([&] { PrivateCodeVerifier::verifyRunningProcess(::getpid(), stagedCli.string(), "nobody", policy, now); }),
              "nobody");

    StoppedProcess cli(stagedCli);
    EXPECT_EQ(failedCheck([&] { PrivateCodeVerifier::verifyRunningProcess(cli.pid(), stagedCli.string(), "cli", policy, now); }), "passed");
    // Another executable of the same bundle is not the cli.
    EXPECT_EQ(failedCheck([&] {
                  // The process runs vantle while the caller expects vt-assistd, so the path
                  // comparison refuses it.
                  PrivateCodeVerifier::verifyRunningProcess(cli.pid(), (stagedBundle() / "Contents/MacOS/vt-assistd").string(), "viridid",
                                                            policy, now);
              }),
              "viridid-path");

    // A byte-identical, equally signed copy elsewhere is not the expected executable.
    BuildTreeTemporaryFolder folder;
    const fs::path copy = copyStagedBundle(folder.path());
    StoppedProcess copied(copy / "Contents/MacOS/vantle");
    EXPECT_EQ(failedCheck([&] { PrivateCodeVerifier::verifyRunningProcess(copied.pid(), stagedCli.string(), "cli", policy, now); }),
              "cli-path");
    // Started through a symbolic link, the executable is still itself.
    fs::create_symlink(stagedCli, folder.path() / "link-to-cli");
    // The check passes because the expected path is resolved before it is compared with the file
    // the process runs.
    EXPECT_EQ(failedCheck([&] {
                  PrivateCodeVerifier::verifyRunningProcess(cli.pid(), (folder.path() / "link-to-cli").string(), "cli", policy, now);
              }),
              "passed");
    // The running file replaced on disk by an identical one after it started: the process no
    // longer runs the file that would be hashed.
    const fs::path running = copy / "Contents/MacOS/vantle";
    // This pass before the swap shows that the later refusal comes from the replacement alone.
    EXPECT_EQ(failedCheck([&] { PrivateCodeVerifier::verifyRunningProcess(copied.pid(), running.string(), "cli", policy, now); }),
              "passed");
    fs::copy_file(running, folder.path() / "replacement");
    // The rename puts a new inode under the same path, while the process keeps the old one, which
    // no longer has a name. Path text and content are still equal, so only the file's identity
    // tells them apart.
    fs::rename(folder.path() / "replacement", running);
    EXPECT_EQ(failedCheck([&] { PrivateCodeVerifier::verifyRunningProcess(copied.pid(), running.string(), "cli", policy, now); }),
              "cli-path");

    // A correctly signed copy running from itself passes until a folder above it becomes
    // writable by others: an install that others could rewrite proves nothing about the code.
    BuildTreeTemporaryFolder exposed;
    const fs::path exposedCli = copyStagedBundle(exposed.path()) / "Contents/MacOS/vantle";
    StoppedProcess fromExposed(exposedCli);
    // Both calls use the same process and path, so the folder's mode is the one thing that differs
    // between them.
    const auto exposedCheck = [&] {
        return failedCheck([&] { PrivateCodeVerifier::verifyRunningProcess(fromExposed.pid(), exposedCli.string(), "cli", policy, now); });
    };
    EXPECT_EQ(exposedCheck(), "passed");
    fs::permissions(exposed.path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(exposedCheck(), "cli-path");
}

// GoogleTest builds a new fixture for each test, so changes to the policy or the copied resources
// end with the test that made them.
class ActiveLeafTrust : public ::testing::Test {
protected:
    BuildTreeTemporaryFolder folder;
    PrivateCodeSigningPolicy policy = bundlePolicy();
    fs::path resources() const { return folder.path(); }
    // The resources are copied because a test overwrites a certificate among them.
    void SetUp() override { fs::copy(testResources(), folder.path(), fs::copy_options::overwrite_existing | fs::copy_options::recursive); }
    // Returns the error's message, or "trusted" when the verifier returns. It reads the policy and
    // folder at the time of the call, so tests change them first.
    std::string outcome() {
        try {
            PrivateCodeVerifier::verifyActiveLeafCodeSigningTrust(policy, resources(), PrivateCodeVerifier::Clock::now());
        } catch (const std::exception& error) {
            return error.what();
        }
        return "trusted";
    }
};

TEST_F(ActiveLeafTrust, TheBundleLeafIsTrusted) { EXPECT_EQ(outcome(), "trusted"); }

TEST_F(ActiveLeafTrust, ASelfSignedLeafMatchingEveryPinIsUntrusted) {
    auto key = makeP256Key();
    auto self = makeCertificate(key.get(), policy.trustedLeaves[0].commonName, nullptr, key.get());
    const Bytes der = derOf(self.get());
    // The new certificate takes the place of the pinned one under the same resource name. Its
    // common name already matches, and the pins below are computed from these same bytes, so the
    // trust decision is all that is left to refuse it.
    writeBytes(resources() / policy.trustedLeaves[0].certificateResource, der);
    policy.trustedLeaves[0].sha1 = sha1Hex(der);
    policy.trustedLeaves[0].sha256 = sha256Hex(der);
    EXPECT_EQ(outcome(), "The exact private code-signing leaf is not trusted for Code Signing.");
}

TEST_F(ActiveLeafTrust, PinsThatDoNotMatchTheCertificateAreAnInvalidPolicy) {
    // Each change breaks one link between policy and certificate file. The false digests keep the
    // proper length, 40 hex digits for SHA-1 and 64 for SHA-256, so it is their value that fails
    // to match.
    const std::vector<std::function<void(PrivateCodeSigningPolicy&)>> cases = {
        [](PrivateCodeSigningPolicy& p) { p.trustedLeaves[0].sha1 = std::string(40, '0'); },
        [](PrivateCodeSigningPolicy& p) { p.trustedLeaves[0].sha256 = std::string(64, '0'); },
        [](PrivateCodeSigningPolicy& p) { p.trustedLeaves[0].commonName = "Vantle Private Code Signing Someone Else"; },
        [](PrivateCodeSigningPolicy& p) { p.trustedLeaves[0].certificateResource = "private-code-signing-missing.cer"; },
    };
    const auto original = policy;
    for (const auto& mutate : cases) {
        // Starting from the original again keeps one mismatch from hiding the next.
        policy = original;
        mutate(policy);
        EXPECT_EQ(outcome(), "The private bootstrap policy is invalid.");
    }
    // An unprovisioned policy has no active leaf and an empty list, and it gets a message of its
    // own instead of the one for an invalid policy.
    policy = original;
    policy.state = PrivateCodeSigningPolicy::State::unprovisioned;
    policy.activeLeafId.clear();
    policy.trustedLeaves.clear();
    EXPECT_EQ(outcome(), "Private code signing has not been provisioned.");
}

TEST(LegacyBundleTreeVerifier, VerifyWalksTheReferenceFirst) {
    BuildTreeTemporaryFolder folder;
    const fs::path reference = copyStagedBundle(folder.path(), "Reference.app");
    const fs::path installed = copyStagedBundle(folder.path(), "Installed.app");
    const std::string digest = LegacyBundleTreeVerifier::snapshot(reference.string()).digest;
    // The two copies differ in folder name and still match one digest, so the bundle's own name is
    // no part of it.
    EXPECT_NO_THROW(LegacyBundleTreeVerifier::verify(installed.string(), reference.string(), digest));

    // The digest is compared as exact text: the same value in upper case counts as a mismatch.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    try {
        LegacyBundleTreeVerifier::verify(installed.string(), reference.string(), upper);
        FAIL();
    } catch (const PrivateLegacyBootstrapError& error) {
        EXPECT_EQ(error.kind(), PrivateLegacyBootstrapError::Case::treeMismatch);
    }

    // Both trees now hold a symbolic link, but under different names. The error below names
    // Contents/Current, which exists only in the reference, and that shows which tree was walked
    // first.
    fs::create_symlink("Resources", reference / "Contents/Current");
    fs::create_symlink("Resources", installed / "Contents/Other");
    try {
        LegacyBundleTreeVerifier::verify(installed.string(), reference.string(), digest);
        FAIL();
    } catch (const PrivateLegacyBootstrapError& error) {
        EXPECT_STREQ(error.what(),
                     "A legacy bundle contains an unsafe filesystem object (non-regular or hard-linked entry at Contents/Current).");
    }
}

}  // namespace
}  // namespace vantle::testing
