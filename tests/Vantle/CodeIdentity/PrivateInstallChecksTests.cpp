// The private install's careful building blocks: hashing bundle files that someone may change
// underneath, the private working folder, the bundle version, the one running copy of the
// canonical app, and the admission of the Keychain migration bridge.

#include "Vantle/CodeIdentity/LegacyArtifact.h"
#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapSupport.h"
#include "Vantle/CodeIdentity/PrivateMigrationBridgeAdmission.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Base/SystemError.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
using Case = PrivateLegacyBootstrapError::Case;

// Exercises the install checks on real files and processes made in temporary folders, and on
// hand-built records for the bridge. Most tests are tables: a row describes a situation and its
// expected result, and a loop runs the check and names the row on failure. Where a check refuses
// with a bootstrap error, bootstrapErrorOf reduces it to its kind for comparison. The process
// tests start copies of a program as a bundle's executable. For one of them that program is this
// test binary itself, whose two disabled tests serve as the child's work.
const std::string emptySHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Rewrites an existing file in place, so the file keeps its inode while size and content change.
// The case of the grown file depends on this.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("write " + file.string());
}

// Describes the entry itself and doesn't follow a symbolic link, as the walk's record must. It
// throws on failure so that no row goes on with an empty record.
struct stat lstatOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat " + path.string());
    return info;
}

// Gives the kind of a bootstrap error, or nothing when the body returns. Other exceptions pass
// through and fail the test, so they can't be taken for acceptance.
std::optional<Case> bootstrapErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PrivateLegacyBootstrapError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// --- Hashing one file of a legacy bundle tree -------------------------------------------------

TEST(LegacyFileHashing, HashesOnlyOneUnchangedRegularFile) {
    TemporaryFolder folder;
    const fs::path root = folder.path();
    struct Row {
        const char* situation;
        // Makes the entry and answers the path with the walk's lstat record of it.
        std::function<std::pair<fs::path, struct stat>()> prepare;
        // One text serves both outcomes: a returned digest is compared with it directly, and a
        // refusal is compared with a message built around it. A row that ends the wrong way
        // therefore fails as well.
        std::string expected;  // the digest, or the detail of unsafeBundleTree before " at <path>"
    };
    const std::vector<Row> rows = {
        {"an empty file hashes as no bytes",
         [&] {
             writeText(root / "empty", "");
             return std::pair(root / "empty", lstatOf(root / "empty"));
         },
         emptySHA256},
        {"a plain file",
         [&] {
             // The digest expected for "abc" is the well-known SHA-256 example value.
             writeText(root / "plain", "abc");
             return std::pair(root / "plain", lstatOf(root / "plain"));
         },
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"a second hard link",
         [&] {
             writeText(root / "linked", "abc");
             fs::create_hard_link(root / "linked", root / "linked-too");
             // The record is taken after the second link exists, so it agrees with the file. What
             // is refused is the link count of 2.
             return std::pair(root / "linked", lstatOf(root / "linked"));
         },
         "file changed before read"},
        {"a symbolic link where a file was listed",
         [&] {
             // The target would hash without trouble, so "open failed" shows that the link isn't
             // followed.
             writeText(root / "target", "abc");
             fs::create_symlink(root / "target", root / "link");
             return std::pair(root / "link", lstatOf(root / "link"));
         },
         "open failed"},
        {"a file replaced after the walk saw it",
         [&] {
             writeText(root / "replaced", "abc");
             const struct stat seen = lstatOf(root / "replaced");
             // The old file stays alive under another name, so the new one cannot reuse its inode.
             fs::rename(root / "replaced", root / "replaced-old");
             // Size and content equal those of the old file, so comparing either would miss the
             // replacement. The inode differs.
             writeText(root / "replaced", "abc");
             return std::pair(root / "replaced", seen);
         },
         "file changed before read"},
        {"a file that grew after the walk saw it",
         [&] {
             writeText(root / "grown", "abc");
             const struct stat seen = lstatOf(root / "grown");
             // The same inode grows from 3 to 4 bytes, so here the size gives the change away and
             // not the identity.
             writeText(root / "grown", "abcd");
             return std::pair(root / "grown", seen);
         },
         "file changed before read"},
        {"a folder where a file was listed",
         [&] {
             // Linux lets a folder be opened for reading, so the refusal comes from the check
             // after the open and not from the open itself.
             fs::create_directory(root / "folder");
             return std::pair(root / "folder", lstatOf(root / "folder"));
         },
         "file changed before read"},
    };
    for (const Row& row : rows) {
        // The entry is made here and not when the table is built, right before it is hashed.
        const auto [path, seen] = row.prepare();
        try {
            EXPECT_EQ(LegacyBundleTreeVerifier::hashRegularFile(path.string(), seen), row.expected) << row.situation;
        } catch (const PrivateLegacyBootstrapError& error) {
            EXPECT_EQ(error.kind(), Case::unsafeBundleTree) << row.situation;
            // The whole message is compared, so it must also name the path, as in "(open failed at
            // <path>)".
            EXPECT_EQ(std::string(error.what()),
                      "A legacy bundle contains an unsafe filesystem object (" + row.expected + " at " + path.string() + ").")
                << row.situation;
        }
    }
}

// The position of the descriptor this process holds open on `file`, once its reading has begun.
std::optional<long long> readingPosition(const fs::path& file) {
    // Descriptors can come and go while the folder is listed, so errors are collected in error
    // codes here and an entry that can't be read is passed over.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
        std::error_code failure;
        // The kernel gives the resolved path of an open file, so `file` must be absolute and free
        // of symbolic links to match.
        if (fs::read_symlink(entry.path(), failure) != file || failure) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string label;
        long long position = 0;
        // The first line of fdinfo holds the offset: "pos: 131072" gives the label "pos:" and the
        // position 131072. Position 0 means opened but not yet read, which is too early for the
        // caller.
        if (info >> label >> position && label == "pos:" && position > 0) return position;
    }
    return std::nullopt;
}

TEST(LegacyFileHashing, RefusesAFileAppendedWhileItIsRead) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "large";
    {
        // A sparse file takes no space but a read long enough to append during it.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length to 256 MiB, or 268435456 bytes, without writing data. The reader still
        // has to go through all of it as zeros.
        ASSERT_EQ(::ftruncate(fd, 256LL * 1024 * 1024), 0);
        ::close(fd);
    }
    // The append waits until the read has begun, after the identity check at open; should the
    // hash finish before the appender gets a turn, the attempt is repeated.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The record is taken anew for each attempt. An earlier attempt may have appended its byte
        // after the hash was done, and an old record would then be refused before reading, with
        // another message.
        const struct stat seen = lstatOf(file);
        // Both flags are shared between the threads: `finished` tells the appender to give up, and
        // `appended` tells the test that the byte was written.
        std::atomic<bool> finished = false;
        std::atomic<bool> appended = false;
        std::thread appender([&] {
            while (!finished) {
                // Until the hash has read something there is nothing to interrupt. An append
                // before that point could be caught by the check at open, which isn't the one
                // tested here.
                if (!readingPosition(file)) {
                    std::this_thread::yield();
                    continue;
                }
                // A descriptor of its own leaves the reader's offset alone, and the byte lands at
                // the end of the file, which the reader has most likely not reached.
                const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd >= 0 && ::write(fd, "x", 1) == 1) appended = true;
                if (fd >= 0) ::close(fd);
                return;
            }
        });
        std::optional<std::string> detail;
        try {
            LegacyBundleTreeVerifier::hashRegularFile(file.string(), seen);
        } catch (const PrivateLegacyBootstrapError& error) {
            detail = error.detail();
        }
        // Must come before the join: if the hash ended before the appender saw it reading, the
        // appender would otherwise wait forever for a read that is over.
        finished = true;
        appender.join();
        // A refusal counts only if the byte was written and the message says the change came
        // during the read. Without a refusal, the loop tries again.
        if (detail) {
            EXPECT_TRUE(appended);
            EXPECT_EQ(*detail, "file changed during read at " + file.string());
            return;
        }
    }
    FAIL() << "the append never landed while the file was read";
}

// --- Hashing an archive file ------------------------------------------------------------------

TEST(PrivateLegacyBootstrap, HashesAnArchiveFileInPieces) {
    TemporaryFolder folder;
    writeText(folder.path() / "empty.zip", "");
    EXPECT_EQ(PrivateLegacyBootstrap::sha256OfRegularFile(folder.path() / "empty.zip"), emptySHA256);

    // More than two read pieces of 1 MiB, ending in a partial one.
    std::string large(2 * 1024 * 1024 + 7, '\0');
    // The pattern shifts by one with every 4096 bytes: byte 0 is 0, and byte 4096 is 31 * 4096 +
    // 1, which is 1 in its lowest eight bits. Neighbouring blocks therefore differ.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + i / 4096);
    writeText(folder.path() / "large.zip", large);
    // The file is hashed piece by piece and the string in one go, so equal digests show that the
    // pieces are joined correctly, including the last 7 bytes.
    EXPECT_EQ(PrivateLegacyBootstrap::sha256OfRegularFile(folder.path() / "large.zip"), sha256Hex(viewOf(large)));

    // File failures come through as the system's own errors.
    fs::create_symlink(folder.path() / "large.zip", folder.path() / "link.zip");
    // ELOOP is what an open that refuses symbolic links reports, although the link's target is a
    // good file.
    const std::vector<std::pair<fs::path, int>> failures = {{folder.path() / "missing.zip", ENOENT}, {folder.path() / "link.zip", ELOOP}};
    for (const auto& [path, errorNumber] : failures) {
        try {
            PrivateLegacyBootstrap::sha256OfRegularFile(path);
            // Records the failure without leaving the loop, so the remaining path is still tried.
            ADD_FAILURE() << path;
        } catch (const SystemError& error) {
            EXPECT_EQ(error.errorNumber(), errorNumber) << path;
        }
    }
}

// --- The private working folder ---------------------------------------------------------------

TEST(PrivateLegacyBootstrap, WorkingFolderMustBeOursAndPrivate) {
    TemporaryFolder folder;
    const fs::path root = folder.path();
    struct Row {
        const char* situation;
        std::function<fs::path()> prepare;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"0700 and ours", [&] { return root; }, true},
        {"0700 with the set-group-id bit, which is not a permission bit",
         [&] {
             // A new folder's mode depends on the umask, so the exact mode is set in a second step
             // here and in the rows below.
             fs::create_directory(root / "setgid");
             fs::permissions(root / "setgid", fs::perms::owner_all | fs::perms::set_gid);
             return root / "setgid";
         },
         true},
        {"0755",
         [&] {
             fs::create_directory(root / "open");
             fs::permissions(root / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
             return root / "open";
         },
         false},
        {"0600, closed even to its owner's walk",
         [&] {
             fs::create_directory(root / "unsearchable");
             fs::permissions(root / "unsearchable", fs::perms::owner_read | fs::perms::owner_write);
             return root / "unsearchable";
         },
         false},
        {"a symbolic link to a private folder",
         [&] {
             // The link points to the root folder, which the first row accepts, so being a link is
             // the one reason to refuse it.
             fs::create_symlink(root, root / "link");
             return root / "link";
         },
         false},
        {"a regular file",
         [&] {
             writeText(root / "file", "");
             // The file gets mode 0700 too, so its type is what fails and not its permissions.
             fs::permissions(root / "file", fs::perms::owner_all);
             return root / "file";
         },
         false},
        {"missing", [&] { return root / "missing"; }, false},
    };
    for (const Row& row : rows) {
        const fs::path path = row.prepare();
        const auto failure = bootstrapErrorOf([&] { PrivateLegacyBootstrap::validatePrivateDirectory(path); });
        // An accepted folder must give no error at all, and each refused one the same kind,
        // whatever the reason.
        EXPECT_EQ(failure, row.accepted ? std::nullopt : std::optional(Case::unsafeInput)) << row.situation;
    }
}

TEST(PrivateLegacyBootstrap, WorkingFolderOfAnotherUserIsUnsafe) {
    TemporaryFolder folder;
    const fs::path foreign = folder.path() / "foreign";
    fs::create_directory(foreign);
    // The mode is made acceptable first, so that the owner is all that is wrong with the folder.
    fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
    // Picks a user id that is surely not ours: 12345, or 12346 when the test itself runs as 12345.
    const uid_t other = ::geteuid() == 12345 ? 12346 : 12345;
    // Giving a folder away needs a privilege, so the test is skipped for ordinary users.
    if (::chown(foreign.c_str(), other, other) != 0) GTEST_SKIP() << "cannot give a folder to another user here";
    EXPECT_EQ(bootstrapErrorOf([&] { PrivateLegacyBootstrap::validatePrivateDirectory(foreign); }), Case::unsafeInput);
}

// --- The bundle version -----------------------------------------------------------------------

TEST(PrivateLegacyBootstrap, BundleVersionIsTheTopLevelShortVersionText) {
    TemporaryFolder folder;
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    struct Row {
        const char* situation;
        std::optional<std::string> document;  // Contents/Info.plist; none for no file
        std::optional<std::string> version;
    };
    // The key must sit in a top-level dictionary and hold a string. The integer 1 gives no version
    // instead of "1", and an unusable or missing document gives no version instead of an error.
    const std::vector<Row> rows = {
        {"a version", header + "<dict><key>CFBundleShortVersionString</key><string>0.10.0</string></dict></plist>", "0.10.0"},
        {"without the key", header + "<dict><key>CFBundleVersion</key><string>12</string></dict></plist>", std::nullopt},
        {"a number there", header + "<dict><key>CFBundleShortVersionString</key><integer>1</integer></dict></plist>", std::nullopt},
        {"a top-level array", header + "<array><string>0.10.0</string></array></plist>", std::nullopt},
        {"not a property list", std::string("{\"CFBundleShortVersionString\":\"0.10.0\"}"), std::nullopt},
        {"no Info.plist", std::nullopt, std::nullopt},
    };
    int index = 0;
    for (const Row& row : rows) {
        // The first row lands in App0.app, which the link test below uses as its good property
        // list. A row put before it would change that.
        const fs::path bundle = folder.path() / ("App" + std::to_string(index++) + ".app");
        fs::create_directories(bundle / "Contents");
        if (row.document) writeText(bundle / "Contents/Info.plist", *row.document);
        EXPECT_EQ(PrivateLegacyBootstrap::bundleVersion(bundle), row.version) << row.situation;
    }

    // An Info.plist that is a link to a good one is not followed.
    const fs::path linked = folder.path() / "Linked.app";
    fs::create_directories(linked / "Contents");
    // Had the link been followed, the result would be "0.10.0" from App0.app.
    fs::create_symlink(folder.path() / "App0.app/Contents/Info.plist", linked / "Contents/Info.plist");
    EXPECT_EQ(PrivateLegacyBootstrap::bundleVersion(linked), std::nullopt);
}

// --- The running copy of the canonical app ----------------------------------------------------

// A bundle at <folder>/<name> whose app executable is a copy of `program`.
fs::path makeBundle(const fs::path& folder, const std::string& name, const fs::path& program) {
    const fs::path bundle = folder / name;
    fs::create_directories(bundle / "Contents/MacOS");
    // A real copy is needed and not a link, because the kernel would report a linked program under
    // its original path and not under the bundle's.
    fs::copy_file(program, bundle / "Contents/MacOS/Vantle");
    fs::permissions(bundle / "Contents/MacOS/Vantle", fs::perms::owner_all);
    return bundle;
}

// Starts the executable without waiting for it to show up under its path. startApp adds that wait
// for tests that look for the process right away.
ChildProcess spawnApp(const fs::path& bundle, std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    ChildProcessOptions options;
    options.executable = bundle / "Contents/MacOS/Vantle";
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    return ChildProcess::spawn(options);
}

// Starts the bundle's executable and waits until the kernel shows it running that file.
ChildProcess startApp(const fs::path& bundle, std::vector<std::string> arguments) {
    ChildProcess child = spawnApp(bundle, std::move(arguments));
    // The kernel reports a resolved path, so the expected one is resolved as well. Otherwise a
    // link in the temporary folder's path would keep the two from ever being equal.
    const fs::path executable = fs::canonical(bundle / "Contents/MacOS/Vantle");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms and throws after 10 seconds, so a program that fails to start ends the test
    // instead of hanging it.
    while (ProcessIdentity::executablePath(child.pid()) != executable.string()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the app copy did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child;
}

TEST(PrivateLegacyBootstrap, FindsTheOneRunningCopyOfTheCanonicalApp) {
    TemporaryFolder folder;
    const fs::path canonical = makeBundle(folder.path(), "Vantle.app", "/bin/sleep");
    const fs::path elsewhere = makeBundle(folder.path(), "Elsewhere.app", "/bin/sleep");
    fs::create_symlink(canonical, folder.path() / "Through a link.app");

    // Process id 0 stands for no running copy.
    EXPECT_EQ(PrivateLegacyBootstrap::canonicalGUIProcessID(canonical), 0);

    // The same program in another bundle is not the canonical app.
    ChildProcess other = startApp(elsewhere, {"60"});
    EXPECT_EQ(PrivateLegacyBootstrap::canonicalGUIProcessID(canonical), 0);

    ChildProcess first = startApp(canonical, {"60"});
    EXPECT_EQ(PrivateLegacyBootstrap::canonicalGUIProcessID(canonical), first.pid());
    // This path and the next name the same bundle in other words, through a link and through "..",
    // so paths must be resolved before they are compared.
    EXPECT_EQ(PrivateLegacyBootstrap::canonicalGUIProcessID(folder.path() / "Through a link.app"), first.pid());
    EXPECT_EQ(PrivateLegacyBootstrap::canonicalGUIProcessID(folder.path() / "Elsewhere.app/../Vantle.app"), first.pid());

    ChildProcess second = startApp(canonical, {"60"});
    // With two copies running, the search reports an error and doesn't pick one of them.
    EXPECT_EQ(bootstrapErrorOf([&] { PrivateLegacyBootstrap::canonicalGUIProcessID(canonical); }), Case::ambiguousCanonicalProcess);

    second.kill();
    // Waiting reaps the ended copy, so it is gone from the process table before the next search.
    // One match is then left and the search answers again.
    second.wait();
    EXPECT_EQ(PrivateLegacyBootstrap::canonicalGUIProcessID(canonical), first.pid());
}

// Run inside a copy of this test program placed as a bundle's app executable (see below).
// Says it runs (its program's start is over) and lingers.
TEST(CanonicalProcessHelper, DISABLED_Linger) {
    (void)!::write(STDOUT_FILENO, "r", 1);
    // Outlasts the probe beside it, which is given at most 30 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Carries out the search from within the canonical app's own executable. The environment gives the
// bundle and the expected process id, and a failed expectation reaches the parent as a nonzero
// exit code.
TEST(CanonicalProcessHelper, DISABLED_Probe) {
    const char* target = std::getenv("VT_PROBE_TARGET");
    const char* expected = std::getenv("VT_PROBE_EXPECT");
    ASSERT_NE(target, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(PrivateLegacyBootstrap::canonicalGUIProcessID(target), std::stoi(expected));
}

TEST(PrivateLegacyBootstrap, TheAskingProcessNeverCountsAsACopy) {
    TemporaryFolder folder;
    // The bundle's executable is a copy of this test program, so a child started from it is itself
    // a running copy of the canonical app.
    const fs::path canonical = makeBundle(folder.path(), "Vantle.app", fs::read_symlink("/proc/self/exe"));
    // Builds arguments that select a single helper, such as
    // "--gtest_filter=CanonicalProcessHelper.DISABLED_Probe". The second flag is needed because
    // GoogleTest otherwise leaves out tests with the DISABLED_ prefix, so they stay out of
    // ordinary runs.
    auto helper = [](const char* name) {
        return std::vector<std::string>{std::string("--gtest_filter=CanonicalProcessHelper.DISABLED_") + name,
                                        "--gtest_also_run_disabled_tests"};
    };
    auto probe = [&](pid_t expected) {
        ChildProcess prober =
            spawnApp(canonical, helper("Probe"), {"VT_PROBE_TARGET=" + canonical.string(), "VT_PROBE_EXPECT=" + std::to_string(expected)});
        const ChildExitStatus status = prober.waitOrForceEnd(std::chrono::seconds(30));
        // Both parts are needed: a child ended by a signal or by the time limit must not count as
        // success.
        return status.exited && status.code == 0;
    };
    // Alone, the asking copy finds nothing; beside one other copy it finds that one, not itself.
    EXPECT_TRUE(probe(0));
    // Once the lingering copy says it runs, so that the probe meets no process of its start.
    ChildProcessOptions linger;
    linger.executable = canonical / "Contents/MacOS/Vantle";
    linger.arguments = helper("Linger");
    // The pipe lets the test wait for the child's first output, which is why this copy isn't
    // started through spawnApp.
    linger.standardOutput = ChildStream::pipe();
    ChildProcess lingering = ChildProcess::spawn(linger);
    char running = 0;
    // Blocks until the child has written something; what the byte holds doesn't matter. A result
    // of 0 would mean that the child ended without output.
    ASSERT_EQ(::read(lingering.standardOutput(), &running, 1), 1);
    EXPECT_TRUE(probe(lingering.pid()));
}

// --- Admitting the Keychain migration bridge --------------------------------------------------

const std::string bridgeArchive = std::string(64, 'a');
// Each made-up digest repeats a letter of its own, so a check that mixed up archive, tree and
// release digests would show as a mismatch.
const std::string bridgeTree = std::string(64, 'b');

LegacyArtifact artifactWith(LegacyArtifact::KeychainMigration migration) {
    return LegacyArtifact{"legacy-1", "1.2.3", std::string(64, 'c'), std::string(64, 'd'), std::move(migration)};
}

// The candidate serves as its own bridge and so has no archive or tree digest pinned, unlike the
// artifact below, which pins both.
const LegacyArtifact privateCandidate =
    artifactWith({PrivateKeychainMigrationSource::tenantDeviceFile, LegacyArtifact::KeychainMigration::Bridge::privateCandidate,
                  std::nullopt, std::nullopt});
const LegacyArtifact pinnedLegacy = artifactWith({PrivateKeychainMigrationSource::operatorDataProtection,
                                                  LegacyArtifact::KeychainMigration::Bridge::pinnedLegacy, bridgeArchive, bridgeTree});

TEST(PrivateMigrationBridgeAdmission, AdmitsOnlyThePinnedBridgeArchive) {
    // Turns 64 times 'a' into 64 times 'A': the same value as a digest but different text, which
    // the check must refuse.
    std::string upper = bridgeArchive;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* situation;
        std::optional<std::string> digest;
        // The rows refer to the artifacts without copying them, which works because those live at
        // namespace level.
        const LegacyArtifact& artifact;
        std::optional<Case> failure;
    };
    // The archive digest must be present exactly when a bridge is pinned. One given for the
    // candidate is an argument error, while a missing or different one for a pinned bridge is
    // archiveNotPinned.
    const std::vector<Row> rows = {
        {"the candidate reads its own items: no archive", std::nullopt, privateCandidate, std::nullopt},
        {"the candidate with a bridge archive given", bridgeArchive, privateCandidate, Case::invalidArguments},
        {"the pinned archive", bridgeArchive, pinnedLegacy, std::nullopt},
        {"a pinned bridge with no archive given", std::nullopt, pinnedLegacy, Case::archiveNotPinned},
        {"another archive", std::string(64, 'e'), pinnedLegacy, Case::archiveNotPinned},
        {"the pinned digest in upper case", upper, pinnedLegacy, Case::archiveNotPinned},
        {"the release's own archive instead of the bridge's", pinnedLegacy.archiveSHA256, pinnedLegacy, Case::archiveNotPinned},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bootstrapErrorOf([&] { PrivateMigrationBridgeAdmission::validateArchive(row.digest, row.artifact); }), row.failure)
            << row.situation;
    }
}

TEST(PrivateMigrationBridgeAdmission, AdmitsOnlyTheCandidateOrThePinnedBridgeTree) {
    using Entry = BundleTreeEntry;
    const std::vector<Entry> entries = {{"Contents", Entry::Kind::directory, 0755, 0, ""},
                                        {"Contents/MacOS/Vantle", Entry::Kind::regularFile, 0755, 3, std::string(64, 'f')}};
    // The digest is computed from the entries, so the snapshot is consistent and the variants
    // below each break one side of it.
    const LegacyBundleTreeSnapshot candidate{BundleTree::digest(entries), entries};

    LegacyBundleTreeSnapshot oneModeBit = candidate;
    // Takes the execute permission from others, 0755 to 0754, but leaves the digest alone. Only a
    // comparison of the entries themselves can notice this.
    oneModeBit.entries[1].mode = 0754;
    LegacyBundleTreeSnapshot otherDigest = candidate;
    // The reverse case: the entries stay equal and the digest alone differs, so comparing the
    // entries isn't enough either.
    otherDigest.digest = bridgeTree;
    // Has no entries at all and is still admitted, because a pinned bridge is judged by its
    // digest.
    LegacyBundleTreeSnapshot pinnedBridge{bridgeTree, {}};

    LegacyArtifact pinnedWithoutTree = pinnedLegacy;
    // With no tree digest pinned there is nothing to match, and the bridge is refused instead of
    // being let through unchecked.
    pinnedWithoutTree.keychainMigration.treeSHA256.reset();

    struct Row {
        const char* situation;
        // Refers to the snapshots above, so they must be declared before the table and outlive it.
        const LegacyBundleTreeSnapshot& bridge;
        const LegacyArtifact& artifact;
        std::optional<Case> failure;
    };
    const std::vector<Row> rows = {
        {"the candidate as its own bridge", candidate, privateCandidate, std::nullopt},
        {"entries that differ in one mode bit", oneModeBit, privateCandidate, Case::candidateMismatch},
        {"equal entries under another digest", otherDigest, privateCandidate, Case::candidateMismatch},
        {"the pinned bridge tree", pinnedBridge, pinnedLegacy, std::nullopt},
        {"a bridge tree that is not the pinned one", candidate, pinnedLegacy, Case::treeMismatch},
        {"a pinned bridge with no tree pinned", pinnedBridge, pinnedWithoutTree, Case::treeMismatch},
    };
    for (const Row& row : rows) {
        // The candidate is the same in every row. For a pinned bridge it doesn't help: the
        // candidate's own tree is refused there when offered as the bridge.
        EXPECT_EQ(bootstrapErrorOf([&] { PrivateMigrationBridgeAdmission::validateTree(row.bridge, candidate, row.artifact); }),
                  row.failure)
            << row.situation;
    }
}

// --- Hexadecimal text to bytes ----------------------------------------------------------------

TEST(HexBytes, DecodesPairsOfEitherCaseOrNothing) {
    // Empty text gives an empty list of bytes, which differs from no result. An odd length such as
    // "abc" is refused as a whole, and so are a sign, a space and "0x", which common number
    // parsers would accept.
    const std::vector<std::pair<std::string, std::optional<Bytes>>> rows = {
        {"", Bytes{}},        {"00ff7A", Bytes{0x00, 0xff, 0x7a}},
        {"aB", Bytes{0xab}},  {"abc", std::nullopt},
        {"0g", std::nullopt}, {"+1", std::nullopt},
        {" 1", std::nullopt}, {"0x", std::nullopt},
    };
    for (const auto& [text, bytes] : rows) EXPECT_EQ(bytesFromHex(text), bytes) << '"' << text << '"';
}

}  // namespace
}  // namespace vantle::testing
