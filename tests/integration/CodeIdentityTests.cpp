// The code-identity lane of the real Vantle executable, run against the staged bundle and
// against copies of it that have been tampered with.

#include "Vantle/Entry/AppEntry.h"
#include "support/CodeSigningFixtures.h"

#include <gtest/gtest.h>

#include <regex>

namespace vantle::testing {
namespace {

// Runs the bundle-verifying lane of one executable on a bundle given by path, so the program that
// judges and the bundle that is judged can differ. The callers here pass the staged main
// executable, which lets a copy be changed without changing its judge. The tests tell three
// answers apart by status: 0 for an accepted bundle, 78 for a refused one and 64 for a command
// line outside the grammar.
RunResult verifyApp(const fs::path& executable, const std::string& app) { return run(executable, {"--verify-private-app", app}); }

TEST(CodeIdentityLane, StagedBundleVerifiesSilently) {
    for (const auto& flag : {"--verify-private-running-main", "--verify-private-code-signing-trust"}) {
        auto result = run(stagedMain(), {flag});
        EXPECT_EQ(result.status, 0) << flag << result.err;
        EXPECT_EQ(result.out, "") << flag;
    }
    auto result = verifyApp(stagedMain(), stagedBundle().string());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // Redundant slashes name the same bundle.
    const std::string bundle = stagedBundle().string();
    // For a bundle at /b/Vantle.app the three spellings are /b/Vantle.app/, /b/Vantle.app// and
    // //b/Vantle.app. They are the limit of what the lane puts up with: a path containing `..` is
    // a usage error even when it leads to a real copy.
    for (const auto& path : {bundle + "/", bundle + "//", "/" + bundle}) {
        auto slashed = verifyApp(stagedMain(), path);
        EXPECT_EQ(slashed.status, 0) << path << slashed.err;
        EXPECT_EQ(slashed.out, "") << path;
    }
}

TEST(CodeIdentityLane, EveryTamperedCopyIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> tamper;
    };
    std::vector<Case> cases;
    // `Vantle` and `vantle` are two files in one folder, told apart by case alone. Each executable
    // has a case of its own, so a check that passed over one of them would fail under that file's
    // path.
    for (const char* executable :
         {"Contents/MacOS/Vantle", "Contents/MacOS/vantle", "Contents/MacOS/vt-custody-broker", "Contents/MacOS/vt-assistd",
          "Contents/Helpers/Vantle Recovery.app/Contents/MacOS/VantleRecoveryHelper"}) {
        // The function runs long after this loop has ended. It holds a copy of the pointer, and
        // the string literal behind it lasts for the whole program, so the path is still valid
        // then.
        cases.push_back({executable, [executable](const fs::path& app) { flipFirstByteAfter(app / executable, 4096); }});
    }
    // Only the mode changes and the bytes stay as they were, so comparing contents alone would not
    // catch this case. The setuid case below works the same way on an executable.
    cases.push_back({"executable resource", [](const fs::path& app) {
                         fs::permissions(app / "Contents/Resources/bip39-english.txt", fs::perms::owner_exec, fs::perm_options::add);
                     }});
    // The target is relative and leads to the neighbouring Contents/MacOS, so the link neither
    // dangles nor leaves the bundle. It has to be refused for being a link.
    cases.push_back({"symlink", [](const fs::path& app) { fs::create_symlink("MacOS", app / "Contents/.hidden-link"); }});
    cases.push_back(
        {"flipped resource", [](const fs::path& app) { flipFirstByteAfter(app / "Contents/Resources/bip39-english.txt", 10); }});
    // The files that were there before stay untouched. Checking just those would pass, so the
    // refusal depends on looking for files that do not belong.
    cases.push_back({"extra file", [](const fs::path& app) { writeBytes(app / "Contents/Resources/extra.txt", bytesOf("x")); }});
    cases.push_back(
        {"setuid", [](const fs::path& app) { fs::permissions(app / "Contents/MacOS/vantle", fs::perms::set_uid, fs::perm_options::add); }});
    // With the manifest gone there is nothing left to compare against, and that must count as a
    // refusal rather than as the absence of a mismatch.
    cases.push_back({"missing manifest", [](const fs::path& app) { fs::remove(app / "Contents/Resources/private-code-manifest"); }});

    for (const auto& c : cases) {
        // The folder lives for one turn of the loop, so each case starts from a new copy and no
        // refusal can stem from the damage of the case before.
        BuildTreeTemporaryFolder folder;
        const fs::path app = copyStagedBundle(folder.path());
        // This is the control for the case: if the untouched copy did not verify, a later 78 would
        // prove nothing about the tampering. The assertion therefore ends the whole test.
        ASSERT_EQ(verifyApp(stagedMain(), app.string()).status, 0) << "untouched copy, before " << c.name;
        c.tamper(app);
        auto result = verifyApp(stagedMain(), app.string());
        EXPECT_EQ(result.status, 78) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
    }
}

TEST(CodeIdentityLane, PathArgumentsThatAreNotCanonicalAppsAreUsageErrors) {
    BuildTreeTemporaryFolder folder;
    const fs::path app = copyStagedBundle(folder.path());
    // Joining paths with `/` does not normalise them, so for a folder /t/f the lane really
    // receives /t/f/x/../Vantle.app. The copy itself is intact, which leaves the spelling of the
    // path as the reason for the refusal.
    const std::string viaDotDot = (folder.path() / "x" / ".." / "Vantle.app").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--verify-private-app", "Vantle.app"},           {"--verify-private-app", viaDotDot},
        {"--verify-private-app", folder.path().string()}, {"--verify-private-app"},
        {"--verify-private-app", app.string(), "extra"},  {"--private-bundle-tree-digest", viaDotDot},
        {"--private-bundle-tree-digest", "Vantle.app"},   {"--verify-private-running-main", "extra"},
        {"--verify-private-code-signing-trust", "extra"},
    };
    for (const auto& args : cases) {
        auto result = run(stagedMain(), args);
        EXPECT_EQ(result.status, 64) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(result.out, "");
    }
}

TEST(CodeIdentityLane, BundleTreeDigestFollowsModesNotTimes) {
    BuildTreeTemporaryFolder folder;
    const fs::path app = copyStagedBundle(folder.path());
    auto first = run(stagedMain(), {"--private-bundle-tree-digest", app.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    // The expression has to match the whole output: 64 lowercase hexadecimal digits and one line
    // break. A missing line break or any further text fails.
    EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9a-f]{64}\n"))) << first.out;
    auto slashed = run(stagedMain(), {"--private-bundle-tree-digest", app.string() + "/"});
    EXPECT_EQ(slashed.status, 0) << slashed.err;
    EXPECT_EQ(slashed.out, first.out) << "a trailing slash names the same tree";

    const fs::path resource = app / "Contents/Resources/bip39-english.txt";
    fs::last_write_time(resource, fs::last_write_time(resource) - std::chrono::hours(48));
    EXPECT_EQ(run(stagedMain(), {"--private-bundle-tree-digest", app.string()}).out, first.out);

    // Adding group write must change the digest while the status stays 0, because this lane
    // describes a tree and does not judge its modes. The step comes after the time check, which
    // still compares with the first digest.
    fs::permissions(resource, fs::perms::group_write, fs::perm_options::add);
    auto changed = run(stagedMain(), {"--private-bundle-tree-digest", app.string()});
    EXPECT_EQ(changed.status, 0);
    EXPECT_NE(changed.out, first.out);

    fs::create_symlink("bip39-english.txt", app / "Contents/Resources/link");
    auto refused = run(stagedMain(), {"--private-bundle-tree-digest", app.string()});
    EXPECT_EQ(refused.status, 78);
    EXPECT_EQ(refused.out, "");
}

TEST(CodeIdentityLane, RunningMainFromCopies) {
    BuildTreeTemporaryFolder folder;
    const fs::path untouched = copyStagedBundle(folder.path(), "Untouched.app");
    // Here the copy's own executable runs and judges the bundle around it, whereas verifyApp has
    // the staged executable judge a path.
    auto result = run(untouched / "Contents/MacOS/Vantle", {"--verify-private-running-main"});
    EXPECT_EQ(result.status, 0) << result.err;

    // A leaf issued by the very root the policy trusts, for code signing, but not pinned. The
    // build keeps no root key, so the copy is first signed with an identity whose root key this
    // test holds.
    const fs::path resigned = copyStagedBundle(folder.path(), "Resigned.app");
    auto rootKey = makeP256Key();
    // No issuer is given and the certificate is signed with its own key, so it is self-signed.
    // Both leaves below are issued by it with that same key.
    auto root = makeCertificate(rootKey.get(), "Vantle Private Code Signing Root", nullptr, rootKey.get(), {.authority = true});
    auto pinnedKey = makeP256Key();
    auto pinned = makeCertificate(pinnedKey.get(), "Vantle Private Code Signing Test", root.get(), rootKey.get());
    const fs::path identity = folder.path() / "identity";
    writeSigningIdentity(identity, root.get(), pinned.get(), pinnedKey.get());
    auto signing =
        run(fs::path(VANTLE_BINARY_DIR) / "tools/vt-sign-bundle", {"--identity", identity.string(), "--bundle", resigned.string()});
    ASSERT_EQ(signing.status, 0) << signing.err;
    result = run(resigned / "Contents/MacOS/Vantle", {"--verify-private-running-main"});
    ASSERT_EQ(result.status, 0) << "the copy signed with the pinned leaf " << result.err;
    auto otherKey = makeP256Key();
    // This leaf has the same issuer as the accepted one and differs in its key and name. A check
    // that stopped at a valid chain to the root would let it through, and the accepted run just
    // above rules out the new root as the cause of the refusal.
    auto otherLeaf = makeCertificate(otherKey.get(), "Vantle Private Code Signing Other", root.get(), rootKey.get());
    resignManifest(resigned, otherLeaf.get(), otherKey.get());
    result = run(resigned / "Contents/MacOS/Vantle", {"--verify-private-running-main"});
    EXPECT_EQ(result.status, 78);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(verifyApp(stagedMain(), resigned.string()).status, 78);
}

TEST(CodeIdentityLane, CommandLinesOutsideTheirGrammarEndWith64AndWriteNothing) {
    for (const char* flag : {"--bootstrap-private-install", "--complete-private-legacy-bootstrap"}) {
        auto result = run(stagedMain(), {flag});
        EXPECT_EQ(result.status, 64) << flag;
        EXPECT_EQ(result.out, "") << flag;
    }
    // The supervisor's command line that does not parse ends with 64 and writes nothing; so does
    // a launch-health run's, with 78.
    auto supervisor = run(stagedMain(), {"--complete-private-update"});
    auto bridge = run(stagedMain(), {"--private-keychain-migration-bridge"});
    EXPECT_EQ(bridge.status, 64);
    EXPECT_EQ(bridge.out, "");
    auto preflight = run(stagedMain(), {"--preflight-private-install"});
    EXPECT_EQ(preflight.status, 64);
    EXPECT_EQ(preflight.out, "");
    EXPECT_EQ(supervisor.status, 64);
    EXPECT_EQ(supervisor.out, "");
    auto health = run(stagedMain(), {"--update-launch-health", "upd_x"});
    EXPECT_EQ(health.status, 78);
    EXPECT_EQ(health.out, "");
}

TEST(CodeIdentityLane, OtherArgumentsAreAnsweredByTheEntry) {
    // The lane declines: an unknown flag gets the entry's unknown-lane answer, and a lane flag in
    // second place is no lane at all: the command line is refused.
    auto unknown = run(stagedMain(), {"--something-else"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.out.find("This version of Vantle has no '--something-else' command."), std::string::npos) << unknown.out;
    auto refused = run(stagedMain(), {"x", "--verify-private-app"});
    EXPECT_EQ(refused.status, 64) << refused.err;
    // Both refusals end with 64 but speak on different streams: the unknown flag is answered on
    // standard output, while a refused command line puts its sentence on standard error and leaves
    // standard output empty.
    EXPECT_EQ(refused.err, AppEntry::usageSentence);
    EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace vantle::testing

namespace vantle::testing {
namespace {

RunResult sign(const fs::path& identity, const fs::path& bundle, bool development) {
    std::vector<std::string> arguments = {"--identity", identity.string(), "--bundle", bundle.string()};
    if (development) arguments.push_back("--create-if-missing");
    return run(fs::path(VANTLE_BINARY_DIR) / "tools/vt-sign-bundle", arguments);
}

// A development identity is one leaf: the root's key never reaches the disk, and one left there by
// an earlier signer is removed. A release identity's folder is left as it is.
TEST(BundleSigner, ADevelopmentIdentityKeepsNoRootKey) {
    BuildTreeTemporaryFolder folder;
    const fs::path bundle = copyStagedBundle(folder.path());
    const fs::path identity = folder.path() / "identity";
    auto created = sign(identity, bundle, true);
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_TRUE(fs::exists(identity / "leaf.key"));
    EXPECT_TRUE(fs::exists(identity / "root.cer"));
    EXPECT_FALSE(fs::exists(identity / "root.key"));
    EXPECT_EQ(fs::status(identity / "leaf.key").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The order of the next two runs matters. The release run must come first and leave this file
    // alone, since the development run after it deletes the file and says so on standard error.
    writeBytes(identity / "root.key", bytesOf("left by an earlier signer"));
    fs::permissions(identity / "root.key", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    auto release = sign(identity, bundle, false);
    ASSERT_EQ(release.status, 0) << release.err;
    EXPECT_TRUE(fs::exists(identity / "root.key"));
    auto development = sign(identity, bundle, true);
    ASSERT_EQ(development.status, 0) << development.err;
    EXPECT_FALSE(fs::exists(identity / "root.key"));
    EXPECT_NE(development.err.find("removed the development root key"), std::string::npos) << development.err;
}

// What is signed does not depend on the builder's umask: the signer sets every mode itself.
TEST(BundleSigner, TheSignerSetsEveryModeOfTheBundle) {
    BuildTreeTemporaryFolder folder;
    const fs::path bundle = copyStagedBundle(folder.path());
    // These are the modes a umask of 002 produces: 0666 becomes 0664 for a file and 0777 becomes
    // 0775 for a program or folder. Signing has to bring them to 0644 and 0755, dropping the
    // group's write bit.
    fs::permissions(bundle / "Contents/Resources/bip39-english.txt", fs::perms(0664), fs::perm_options::replace);
    fs::permissions(bundle / "Contents/MacOS/vantle", fs::perms(0775), fs::perm_options::replace);
    fs::permissions(bundle / "Contents/Helpers", fs::perms(0775), fs::perm_options::replace);
    auto signing = sign(fs::path(VANTLE_BINARY_DIR) / "signing", bundle, false);
    ASSERT_EQ(signing.status, 0) << signing.err;
    EXPECT_EQ(fs::status(bundle / "Contents/Resources/bip39-english.txt").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(bundle / "Contents/MacOS/vantle").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(bundle / "Contents/Helpers").permissions(), fs::perms(0755));
    EXPECT_EQ(verifyApp(stagedMain(), bundle.string()).status, 0);
}

}  // namespace
}  // namespace vantle::testing
