/*
 * Holds the sentences about what a restore brings back to the rows of the source catalog. The
 * operator rows split by classification into those that come back and those left behind, and each
 * sentence must name the right side. A last sentence depends on what is stored on the computer and
 * is absent when nothing stored would be lost.
 */
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"

#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace Reach = RecoveryRestoreReach;

std::vector<std::string> labelsOf(const std::vector<Reach::OperatorCredential>& credentials) {
    std::vector<std::string> labels;
    for (const auto& credential : credentials) labels.push_back(credential.label);
    return labels;
}

// A case-sensitive search for the label as written, so a sentence has to use the label's exact
// wording to count as naming it.
bool names(const std::string& sentence, const std::string& label) { return sentence.find(label) != std::string::npos; }

// Every operator row is on exactly one side, and the side is its classification's: a row that
// moved to rewrap-on-restore without its screens, or a label the screens lack, shows here.
TEST(RecoveryRestoreReach, EveryOperatorCredentialComesBackOrStaysBehindByItsClassification) {
    const auto back = Reach::operatorCredentialsBack();
    const auto behind = Reach::operatorCredentialsLeftBehind();
    // Shared by both loops, so the insertion fails for an id repeated within one side and also for
    // an id found on both.
    std::set<std::string> seen;
    for (const auto& credential : back) {
        EXPECT_EQ(credential.classification, RecoveryClassification::rewrapOnRestore) << credential.sourceId;
        EXPECT_TRUE(seen.insert(credential.sourceId).second) << credential.sourceId;
    }
    for (const auto& credential : behind) {
        EXPECT_NE(credential.classification, RecoveryClassification::rewrapOnRestore) << credential.sourceId;
        EXPECT_TRUE(seen.insert(credential.sourceId).second) << credential.sourceId;
    }
    std::set<std::string> catalog;
    for (const RecoverySourceDeclaration& row : RecoveryClassificationCatalog::operatorSources()) {
        catalog.insert(row.sourceId());
        EXPECT_TRUE(Reach::label(row.sourceId())) << "no label for " << row.sourceId();
    }
    // Equal sets mean that no catalog row is missing from the two sides and that neither side has
    // an id of its own.
    EXPECT_EQ(seen, catalog);
    EXPECT_EQ(back.size(), RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts().size());
    EXPECT_FALSE(Reach::label("vt:no-such-credential"));

    // Before a setup: the kinds that come back are named, and none of those that stay behind.
    const std::string comes = Reach::comesBackSentence();
    for (const std::string& label : labelsOf(back)) EXPECT_TRUE(names(comes, label)) << label;
    for (const std::string& label : labelsOf(behind)) EXPECT_FALSE(names(comes, label)) << label;
    // The number is built from the list, so the sentence must follow the catalog. With 30 operator
    // rows, 8 of them re-wrapped, the texts have to say 8 here and 22 for the others.
    EXPECT_TRUE(names(comes, "the " + std::to_string(back.size()) + " operator credentials that exist nowhere else")) << comes;
    const std::string stays = Reach::staysBehindSentence();
    EXPECT_TRUE(names(stays, "The other " + std::to_string(behind.size()) + " operator credentials are never in the backup")) << stays;
    EXPECT_TRUE(names(stays, "each issuer must re-issue its credential")) << stays;
    EXPECT_TRUE(names(stays, "Ledgerline webhook secret is agreed anew with the partner")) << stays;

    // After a restore: every credential it could not bring back, by name.
    const std::string notBack = Reach::notBroughtBackSentence();
    for (const std::string& label : labelsOf(behind)) EXPECT_TRUE(names(notBack, label)) << label;
    for (const std::string& label : labelsOf(back)) EXPECT_FALSE(names(notBack, label)) << label;
}

TEST(RecoveryRestoreReach, TheStoredOnesThatStayBehindAreNamedInTheCatalogsOrder) {
    struct Case {
        const char* situation;
        std::vector<std::string> stored;
        std::optional<std::string> sentence;
    };
    // Credentials that come back and ids outside the operator rows are dropped, and if nothing
    // remains there is no sentence at all. One name takes "it"; several take "them", with commas
    // and a final "and". The order is not that of the ids: the restricted key precedes the webhook
    // secret although its id sorts later.
    const Case cases[] = {
        {"nothing stored", {}, std::nullopt},
        {"only credentials that come back", {"vt:release-signing", "vt:mailbox-ops-app-password"}, std::nullopt},
        {"ids the catalog does not list", {"vt:no-such-credential", "dynamic:registry/groups"}, std::nullopt},
        {"one the issuer re-issues",
         {"vt:release-signing", "vt:npm-publish-token"},
         "Stored on this computer and not in the backup, so a restore will not bring it back: the npm publish token."},
        // In the catalog's order, whatever the order given.
        {"several, one held with a partner",
         {"vt:ledgerline-webhook-secret", "vt:stripe-operator-key", "vt:cloudflare-api-token"},
         "Stored on this computer and not in the backup, so a restore will not bring them back: the Cloudflare API token, Stripe "
         "restricted key and Ledgerline webhook secret."},
    };
    for (const Case& c : cases) EXPECT_EQ(Reach::storedLeftBehindSentence(c.stored), c.sentence) << c.situation;
}

}  // namespace
}  // namespace vantle
