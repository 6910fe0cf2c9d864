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
#include "support/TemporaryFolder.h"
#include "support/TracedChild.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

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

// A move of the answer that fails (EIO from the file system) leaves no record folder, so the next
// start looks at the protected state afresh instead of taking the folder for a build that ran on
// without its record.
TEST(OlderVersionTrace, AFailedMoveOfTheAnswerLeavesNoRecordFolder) {
    if (const auto why = tracingUnavailable()) GTEST_SKIP() << *why;
    ProtectedStateStandIn state;
    makeAnIdentity();
    TemporaryFolder traces("vt-trace-move");
    // The answer's own write renames once; the second rename is the move into the folder.
    const auto run = runTraced(
        {"-e", "trace=renameat2", "-e", "inject=renameat2:error=EIO:when=2"},
        [] { return OlderVersionTrace::recordAtFirstStart() == std::optional<std::string>(OlderVersionTrace::failedSentence) ? 0 : 1; },
        traces.path() / "calls");
    if (!run) GTEST_SKIP() << "strace could not attach here";
    EXPECT_EQ(run->exitCode, 0) << "the start did not say it could not record\n" << run->trace;
    EXPECT_NE(run->trace.find("EIO (Input/output error) (INJECTED)"), std::string::npos) << run->trace;
    EXPECT_FALSE(ProtectedFolder::openIfExists("Trace/v1").has_value()) << "an empty record folder was left";
    EXPECT_EQ(OlderVersionTrace::recordAtFirstStart(), std::nullopt);
    EXPECT_TRUE(OlderVersionTrace::ranHere()) << "the next start found the identity an earlier version left";
}

}  // namespace
}  // namespace vantle::testing
