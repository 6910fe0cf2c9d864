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

#include <unistd.h>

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

}  // namespace
}  // namespace vantle::testing
