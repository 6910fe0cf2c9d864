// Whether an older version ran here is what the protected state held at the first start of this
// version, recorded once: an identity made after that record (by a lane of this version, say)
// never turns a fresh account into one where an older version ran, and a start that cannot make
// the record says so and leaves nothing that a later start would take for an older version.

#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "Vantle/Keychain/OlderVersionTrace.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/ProtectedStateFixture.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantle::testing {
namespace {

void makeAnIdentity() { FileDeviceKeyStore().saveRawKey(P256SigningKey::generate().rawRepresentation()); }

// A full disk at the first start of a fresh account: the start is told why and to stop, and no
// record folder is left behind, so the start after the space is back looks at the protected state
// as it was. First in this file: an identity, once found, stays in the process's identity cache.
TEST(OlderVersionTrace, AFirstStartOnAFullDiskStopsAndTheNextStartRecordsAsBefore) {
    if (::geteuid() != 0 || ::getegid() != 0) GTEST_SKIP() << "needs root to mount a small disk as the state root";
    ProtectedStateStandIn state;
    SmallDisk disk(state.root());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    disk.fill();
    EXPECT_EQ(OlderVersionTrace::recordAtFirstStart(), std::string(OlderVersionTrace::diskFullSentence));
    EXPECT_FALSE(OlderVersionTrace::recorded());
    EXPECT_FALSE(ProtectedFolder::openIfExists("Trace/v1").has_value()) << "a record folder was left";
    disk.free();
    EXPECT_EQ(OlderVersionTrace::recordAtFirstStart(), std::nullopt);
    EXPECT_TRUE(OlderVersionTrace::recorded());
    EXPECT_FALSE(OlderVersionTrace::ranHere());
}

TEST(OlderVersionTrace, TheFirstStartsRecordStandsWhateverIsMadeAfterIt) {
    struct Case {
        const char* situation;
        bool identityBeforeTheFirstStart;
    };
    // The fresh account first: its look at the identity leaves the process's identity cache empty.
    for (const Case& c : {Case{"a fresh account", false}, Case{"an account an earlier version used", true}}) {
        SCOPED_TRACE(c.situation);
        ProtectedStateStandIn state;
        if (c.identityBeforeTheFirstStart) makeAnIdentity();
        EXPECT_FALSE(OlderVersionTrace::ranHere()) << "no record before the first start";
        EXPECT_FALSE(OlderVersionTrace::recorded());
        EXPECT_EQ(OlderVersionTrace::recordAtFirstStart(), std::nullopt);
        EXPECT_TRUE(OlderVersionTrace::recorded());
        EXPECT_EQ(OlderVersionTrace::ranHere(), c.identityBeforeTheFirstStart);
        // A lane of that start makes the identity; the next starts keep the record.
        if (!c.identityBeforeTheFirstStart) makeAnIdentity();
        for (int start = 0; start < 2; ++start) {
            EXPECT_EQ(OlderVersionTrace::recordAtFirstStart(), std::nullopt);
            EXPECT_EQ(OlderVersionTrace::ranHere(), c.identityBeforeTheFirstStart);
        }
    }
}

// A start of a build that went on without its record (the record folder made, the record not
// written) may have made the identity found now: the record made later says "absent".
TEST(OlderVersionTrace, ARecordFolderLeftWithoutItsRecordIsNoOlderVersion) {
    ProtectedStateStandIn state;
    (void)ProtectedFolder::open("Trace/v1").lockFile(".earlier-version.lock");
    makeAnIdentity();
    EXPECT_EQ(OlderVersionTrace::recordAtFirstStart(), std::nullopt);
    EXPECT_TRUE(OlderVersionTrace::recorded());
    EXPECT_FALSE(OlderVersionTrace::ranHere());
}

namespace fs = std::filesystem;

void writePrivate(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
    fs::permissions(file, fs::perms(0600), fs::perm_options::replace);
}

// A first start cut between making the record's folder and moving its answer in (killed there)
// leaves the answer beside the folder: the next start takes it, so an account an earlier version
// used keeps "present" and its records can still be adopted. The temporary file of a start
// killed while writing the answer goes too.
TEST(OlderVersionTrace, AFirstStartCutBeforeItsRecordWasMovedInKeepsItsAnswer) {
    struct Case {
        const char* situation;
        const char* pending;  // beside the empty record folder; none when null
        bool ranHere;
    };
    for (const Case& c : {Case{"a cut start that found an identity", "vantle.earlier-version.v1 present\n", true},
                          Case{"a cut start that found none", "vantle.earlier-version.v1 absent\n", false},
                          Case{"an answer that is not one", "vantle.earlier-version.v1 maybe\n", false},
                          Case{"no answer beside the folder (decision STO-12)", nullptr, false}}) {
        SCOPED_TRACE(c.situation);
        ProtectedStateStandIn state;
        makeAnIdentity();
        const ProtectedFolder trace = ProtectedFolder::open("Trace");
        (void)ProtectedFolder::open("Trace/v1");
        if (c.pending) writePrivate(trace.path() / "earlier-version.pending", c.pending);
        const fs::path leftover = trace.path() / ".earlier-version.pending.0123456789abcdef.tmp";
        writePrivate(leftover, "vantle.earlier");
        EXPECT_EQ(OlderVersionTrace::recordAtFirstStart(), std::nullopt);
        EXPECT_TRUE(OlderVersionTrace::recorded());
        EXPECT_EQ(OlderVersionTrace::ranHere(), c.ranHere);
        EXPECT_FALSE(fs::exists(leftover)) << "a killed write's temporary file stays for good";
    }
}

// Whether the process is being traced.
bool traced(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) != 0;
    return false;
}

// A move of the answer that fails (EIO from the file system) leaves no record folder, so the next
// start looks at the protected state afresh instead of taking the folder for a build that ran on
// without its record.
TEST(OlderVersionTrace, AFailedMoveOfTheAnswerLeavesNoRecordFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to trace a process";
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    ProtectedStateStandIn state;
    makeAnIdentity();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(3);
        ::_exit(OlderVersionTrace::recordAtFirstStart() == std::optional<std::string>(OlderVersionTrace::failedSentence) ? 0 : 1);
    }
    ::close(go[0]);
    // The answer's own write renames once; the second rename is the move into the folder.
    const std::string target = std::to_string(child);
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        ::execl("/usr/bin/strace", "strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e", "inject=renameat2:error=EIO:when=2",
                "-p", target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int wait = 0; wait < 1000 && !traced(child); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool attached = traced(child);
    if (!attached) ::kill(tracer, SIGKILL);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    int tracerStatus = 0;
    (void)::waitpid(tracer, &tracerStatus, 0);
    if (!attached) GTEST_SKIP() << "strace could not attach here";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the start said it could not record";
    EXPECT_FALSE(ProtectedFolder::openIfExists("Trace/v1").has_value()) << "an empty record folder was left";
    EXPECT_EQ(OlderVersionTrace::recordAtFirstStart(), std::nullopt);
    EXPECT_TRUE(OlderVersionTrace::ranHere()) << "the next start found the identity an earlier version left";
}

}  // namespace
}  // namespace vantle::testing
