// Whether an older version ran here is what the protected state held at the first start of this
// version, recorded once: an identity made after that record (by a lane of this version, say)
// never turns a fresh account into one where an older version ran.

#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "Vantle/Keychain/OlderVersionTrace.h"
#include "VantlePlatform/Crypto/P256.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

namespace vantle::testing {
namespace {

void makeAnIdentity() { FileDeviceKeyStore().saveRawKey(P256SigningKey::generate().rawRepresentation()); }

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
        OlderVersionTrace::recordAtFirstStart();
        EXPECT_TRUE(OlderVersionTrace::recorded());
        EXPECT_EQ(OlderVersionTrace::ranHere(), c.identityBeforeTheFirstStart);
        // A lane of that start makes the identity; the next starts keep the record.
        if (!c.identityBeforeTheFirstStart) makeAnIdentity();
        for (int start = 0; start < 2; ++start) {
            OlderVersionTrace::recordAtFirstStart();
            EXPECT_EQ(OlderVersionTrace::ranHere(), c.identityBeforeTheFirstStart);
        }
    }
}

}  // namespace
}  // namespace vantle::testing
