// Which backend each owner of values gets for each posture. The app's own stores and the operator
// credentials share one door and one backend enum but keep their own rules, which part for a
// build that is neither provisioned nor privately signed: a rule folded into the other's would
// move that build's values between the user's item store and custody without a word.

#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantle {
namespace {

using Posture = DeviceIdentityStoragePosture;

TEST(OperatorCredentialBackend, EachCallerKeepsItsOwnRuleForEveryPosture) {
    const std::function<KeychainBackend(Posture)> appStores = [](Posture p) { return KeychainStore::backendFor(p); };
    const std::function<KeychainBackend(Posture)> operatorCredentials = OperatorCredentialKeychain::forPosture;
    struct Row {
        std::string caller;
        std::function<KeychainBackend(Posture)> rule;
        Posture posture;
        KeychainBackend expected;
    };
    const Row rows[] = {
        {"app stores", appStores, Posture::provisioned, KeychainBackend::dataProtection},
        {"app stores", appStores, Posture::privatelySigned, KeychainBackend::loginKeychain},
        {"app stores", appStores, Posture::neither, KeychainBackend::dataProtection},
        {"operator credentials", operatorCredentials, Posture::provisioned, KeychainBackend::dataProtection},
        {"operator credentials", operatorCredentials, Posture::privatelySigned, KeychainBackend::loginKeychain},
        {"operator credentials", operatorCredentials, Posture::neither, KeychainBackend::loginKeychain},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caller + ", posture " + std::to_string(static_cast<int>(row.posture)));
        EXPECT_EQ(row.rule(row.posture), row.expected);
        // The door's routing names the same rule as the caller.
        const KeychainRouting routing =
            row.caller == "app stores" ? KeychainRouting::brokerWhenPrivatelySigned : KeychainRouting::directWhenProvisioned;
        EXPECT_EQ(KeychainStore::backendFor(row.posture, routing), row.expected);
    }
}

}  // namespace
}  // namespace vantle
