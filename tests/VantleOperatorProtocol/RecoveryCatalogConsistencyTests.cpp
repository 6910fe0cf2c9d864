#include "VantleOperatorProtocol/RecoveryCatalogConsistency.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace Catalog = RecoveryClassificationCatalog;
using Credentials = std::vector<OperatorCredential>;

// Names which error a check raised, so a table row can tell the recovery side's sentence from
// the operator side's.
std::string outcome(const Credentials& credentials) {
    try {
        Catalog::validateCompleteness(credentials);
    } catch (const RecoveryContractError& error) {
        return std::string("recovery: ") + error.what();
    } catch (const CredentialError& error) {
        return std::string("bridge: ") + error.what();
    }
    return "<no error>";
}

OperatorCredential& row(Credentials& credentials, const std::string& name) {
    const auto found = std::find_if(credentials.begin(), credentials.end(), [&](const auto& c) { return c.name == name; });
    if (found == credentials.end()) throw std::logic_error("no test row " + name);
    return *found;
}

TEST(RecoveryCatalogConsistency, BuiltInCatalogsAgree) {
    const Credentials& all = OperatorCredentialCatalog::all();
    EXPECT_EQ(outcome(all), "<no error>");
    EXPECT_EQ(outcome(Credentials(all.rbegin(), all.rend())), "<no error>");

    // Every operator credential is classified under its own source id, and a re-wrapped one is
    // restored to the very account the operator catalog reads it from.
    ASSERT_EQ(Catalog::operatorSources().size(), all.size());
    for (const OperatorCredential& credential : all) {
        const std::string sourceId = "vt:" + credential.name;
        const RecoverySourceDeclaration declaration = Catalog::declaration(sourceId);
        EXPECT_EQ(declaration.sourceId(), sourceId);
        if (declaration.classification() == RecoveryClassification::rewrapOnRestore) {
            EXPECT_EQ(Catalog::restorationKeychainAccount(sourceId), credential.account) << sourceId;
            EXPECT_EQ(Catalog::compatibility(sourceId),
                      RecoveryRecordCompatibility::admitted(RecoveryRestoreDestinationKind::operatorCredential));
        } else {
            EXPECT_EQ(Catalog::destinationKind(sourceId), RecoveryRestoreDestinationKind::excluded) << sourceId;
        }
    }
    // The screens that say what a restore brings back name each credential as the operator catalog
    // does.
    for (const OperatorCredential& credential : all)
        EXPECT_EQ(RecoveryRestoreReach::label("vt:" + credential.name), credential.displayLabel) << credential.name;
    // The release key's public half is pinned in every installed app, so it can only come back
    // by re-wrap: a rotated key would strand the installed base.
    EXPECT_EQ(Catalog::declaration("vt:release-signing").classification(), RecoveryClassification::rewrapOnRestore);
}

TEST(RecoveryCatalogConsistency, DriftFailsWithTheSentenceOfItsSide) {
    struct Case {
        const char* situation;
        std::function<void(Credentials&)> drift;
        std::string expected;
    };
    const std::string drifted = "bridge: Recovery key store destination drifted from the operator catalog";
    const Case cases[] = {
        {"operator row missing", [](Credentials& c) { std::erase_if(c, [](auto& r) { return r.name == "sentry-auth-token"; }); },
         "recovery: Recovery classification is incomplete (missing: vt:sentry-auth-token; extra: )"},
        {"re-wrapped row missing", [](Credentials& c) { std::erase_if(c, [](auto& r) { return r.name == "release-signing"; }); },
         "recovery: Recovery classification is incomplete (missing: vt:release-signing; extra: )"},
        {"credential renamed", [](Credentials& c) { row(c, "tollhouse-state-key").name = "tollhouse-state-secret"; },
         "recovery: Recovery classification is incomplete (missing: vt:tollhouse-state-key; extra: vt:tollhouse-state-secret)"},
        {"credential added",
         [](Credentials& c) {
             c.push_back(c.front());
             c.back().name = "zephyr-api-token";
         },
         "recovery: Recovery classification is incomplete (missing: ; extra: vt:zephyr-api-token)"},
        {"credential repeated", [](Credentials& c) { c.push_back(c.back()); },
         "recovery: Recovery classification is incomplete (missing: ; extra: )"},
        {"re-wrapped account changed", [](Credentials& c) { row(c, "release-signing").account = "operator:release:signing-key-2"; },
         drifted},
        {"destination-bound account changed", [](Credentials& c) { row(c, "corbel-backup-passphrase").account = "operator:corbel:backup"; },
         drifted},
        {"mailbox account changed by case only",
         [](Credentials& c) { row(c, "mailbox-ops-app-password").account = "operator:mailbox:Ops"; }, drifted},
        {"two re-wrapped accounts swapped",
         [](Credentials& c) { std::swap(row(c, "mailbox-ops-app-password").account, row(c, "mailbox-alerts-app-password").account); },
         drifted},
        // Nothing is restored to the account of a rotate-only credential, so it cannot drift.
        {"rotate-only account changed", [](Credentials& c) { row(c, "cloudflare-api-token").account = "operator:cloudflare:other"; },
         "<no error>"},
    };
    for (const Case& c : cases) {
        Credentials credentials = OperatorCredentialCatalog::all();
        c.drift(credentials);
        EXPECT_EQ(outcome(credentials), c.expected) << c.situation;
    }
}

}  // namespace
}  // namespace vantle
