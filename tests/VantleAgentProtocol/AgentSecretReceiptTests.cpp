/*
 * Pins down which agent receipts validate() accepts and the exact text it refuses others with.
 * valid() builds a passing receipt for a kind and a status, a test then bends part of it, and
 * refusalOf() turns the outcome into a string, where empty means accepted. Because the starting
 * receipt passes, a refusal can be traced to the change made. The last test covers message
 * cleaning and the JSON round trip.
 */
#include "AgentDocumentFixtures.h"

#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleProjectProtocol/ProjectKeyError.h"

#include <functional>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::testing;
using std::chrono::seconds;
using K = AgentRequestKind;
using S = AgentRequestTerminalStatus;
using Outcome = GeneratedSecretPlacement::Outcome;

namespace {

// Only the kind is swapped on the intake request, so a credentialPlan receipt here comes from a
// request that holds no plan.
AgentSecretReceipt receiptOf(K kind, S status) {
    AgentSecretRequest request = intakeRequest();
    request.kind = kind;
    return ReceiptBuilder(request, status).build(kNow + seconds(30));
}

using Item = AgentSecretReceipt::Item;
const Item productionItem{"API_TOKEN", "API_TOKEN", "0123456789ab", "production"};

// Placements, policy and entropy are filled in for a placed row alone; a failed or skipped row
// keeps the defaults of the result type.
CredentialPlanRowResult planRow(std::string id, Outcome outcome) {
    CredentialPlanRowResult row;
    row.rowId = std::move(id);
    row.op = CredentialOperation::generate;
    row.outcome = outcome;
    if (outcome == Outcome::placed) {
        row.placements = {placed(GeneratedSecretDestination::production("web", id + "_KEY"), "production")};
        row.policy = "machine-credential";
        row.entropyBits = 258;
    }
    return row;
}

// A stored row says where it landed and gives no explanation, other outcomes the reverse. Stored
// row-001 yields project:web:KEY_row-001 and the fixture fingerprint, while pending row-002 leaves
// both empty and carries the text Not yet.
ProjectKeyPlanRowResult keyRow(std::string id, ProjectKeyPlanRowOutcome outcome) {
    if (outcome == ProjectKeyPlanRowOutcome::stored) {
        return ProjectKeyPlanRowResult(id, "web", "KEY_" + id, std::nullopt, outcome, "project:web:KEY_" + id, kFingerprint, std::nullopt);
    }
    return ProjectKeyPlanRowResult(id, "web", "KEY_" + id, std::nullopt, outcome, std::nullopt, std::nullopt, "Not yet");
}

GeneratedSecretOutcome generation(std::vector<GeneratedSecretPlacement> placements) {
    return GeneratedSecretOutcome{"machine-credential", 258, "base64url", std::move(placements), std::nullopt};
}

// A receipt of the kind and status that passes every rule.
AgentSecretReceipt valid(K kind, S status) {
    AgentSecretReceipt r = receiptOf(kind, status);
    // Cancelled, rejected and expired receipts pass as built, whatever the kind. A partial status
    // goes on to the switch even for kinds that cannot end partially; those get the completed
    // shape, so that StatusByKind sees them refused for the status alone.
    if (status != S::completed && status != S::partial) return r;
    switch (kind) {
    case K::secretIntake:
    case K::secretReplacement:
        // One production item plus a transaction is the whole proof. readBackVerified stays as
        // built, since setting it to true gets the receipt refused.
        r.items = {productionItem};
        r.transactionId = "tx-1";
        break;
    case K::operatorCredentialSet:
        // A key store write is proven by read-back instead of a transaction, so transactionId
        // stays unset; adding one gets the receipt refused.
        r.items = {Item{"cloudflare-api-token", "operator:cloudflare:api-token", std::nullopt, "operator-keychain"}};
        r.readBackVerified = true;
        break;
    // Authorizing a project stores nothing, so the receipt is complete as built and an item would
    // get it refused.
    case K::projectKeyAuthorize: break;
    case K::projectKeySet:
        // The shape matches the operator case except for the namespace, which keeps the two apart:
        // with operator-keychain here the receipt is refused.
        r.items = {Item{"STRIPE_KEY", "project:web:STRIPE_KEY", std::nullopt, "project-keys"}};
        r.readBackVerified = true;
        break;
    case K::projectKeyPlan:
        r.projectKeyResults = {keyRow("row-001", ProjectKeyPlanRowOutcome::stored)};
        // A partial end needs a landed and an unlanded row together; without this pending row the
        // receipt is refused.
        if (status == S::partial) r.projectKeyResults->push_back(keyRow("row-002", ProjectKeyPlanRowOutcome::pending));
        break;
    case K::generatedSecret:
        // Cases below replace placements by position, so custody must stay at index 0 and
        // production at index 1. The transaction tx-9 belongs to the production placement, and the
        // receipt's own transactionId has to name the same one.
        r.generation = generation({placed(GeneratedSecretDestination::custody("web", "API_TOKEN"), "project-keys"),
                                   placed(GeneratedSecretDestination::production("web", "API_TOKEN"), "production", "tx-9")});
        if (status == S::partial) {
            // With production failed, just the custody copy has landed. The receipt then lists one
            // item and no transaction, because tx-9 went away with its placement.
            r.generation->placements[1] = failedPlacement(GeneratedSecretDestination::production("web", "API_TOKEN"), "production");
        }
        r.items = {Item{"API_TOKEN", "API_TOKEN", std::nullopt, "project-keys"}};
        if (status == S::completed) {
            // Items read production, custody while placements read custody, production, so
            // validation has to match them by content and not by position.
            r.items.insert(r.items.begin(), productionItem);  // another order than the placements
            r.transactionId = "tx-9";
        }
        break;
    case K::credentialPlan:
        r.planResults = {planRow("row-1", Outcome::placed)};
        if (status == S::partial) r.planResults->push_back(planRow("row-2", Outcome::failed));
        break;
    }
    return r;
}

// validate() reports through exceptions of several types, and the handlers reduce four of them to
// their text. An exception of another type is not caught here and fails the running test.
std::string refusalOf(const AgentSecretReceipt& receipt) {
    try {
        receipt.validate();
        return "";
    } catch (const AgentBridgeError& e) {
        return e.what();
    } catch (const DocumentRuleError& e) {
        return e.what();
    } catch (const CredentialError& e) {
        return e.what();
    } catch (const ProjectKeyError& e) {
        return e.what();
    }
}

// Positions matter, because canEndPartially in StatusByKind is read with the same index. A new
// kind needs an entry at the same place in both arrays.
const K allKinds[] = {K::secretIntake,  K::secretReplacement, K::operatorCredentialSet, K::projectKeyAuthorize,
                      K::projectKeySet, K::projectKeyPlan,    K::generatedSecret,       K::credentialPlan};

}  // namespace

TEST(AgentSecretReceipt, ExitCodes) {
    EXPECT_EQ(exitCode(S::completed), 0);
    EXPECT_EQ(exitCode(S::partial), 4);
    for (S s : {S::cancelled, S::rejected, S::expired}) EXPECT_EQ(exitCode(s), 2);
}

// Every status of every kind: the valid shape passes, and the shape that over-claims fails.
TEST(AgentSecretReceipt, StatusByKind) {
    // Parallel to allKinds: the true values at indexes 5 to 7 stand for projectKeyPlan,
    // generatedSecret and credentialPlan. The loop bound comes from allKinds, so the lengths must
    // agree.
    const bool canEndPartially[] = {false, false, false, false, false, true, true, true};
    for (std::size_t k = 0; k < std::size(allKinds); ++k) {
        const K kind = allKinds[k];
        EXPECT_EQ(refusalOf(valid(kind, S::completed)), "") << rawValue(kind);
        for (S status : {S::cancelled, S::rejected, S::expired}) {
            EXPECT_EQ(refusalOf(valid(kind, status)), "") << rawValue(kind);
            // One production item turns an accepted receipt into a refused one. The text is the
            // same for eight kinds and three statuses, so this rule answers before those that
            // depend on the kind.
            auto overClaim = valid(kind, status);
            overClaim.items = {productionItem};
            EXPECT_EQ(refusalOf(overClaim), "A non-success agent receipt cannot claim production items") << rawValue(kind);
        }
        if (canEndPartially[k]) {
            EXPECT_EQ(refusalOf(valid(kind, S::partial)), "") << rawValue(kind);
        } else {
            // The receipt has the completed contents of its kind, so nothing but the status causes
            // this refusal.
            EXPECT_EQ(refusalOf(valid(kind, S::partial)), "Only a generated credential can end partially placed") << rawValue(kind);
        }
    }
}

TEST(AgentSecretReceipt, CompletedRules) {
    // change edits a passing receipt in place, and the text from validation must then equal
    // refusal exactly. An empty refusal means that the edited receipt still has to pass.
    struct Case {
        const char* situation;
        K kind;
        S status;
        std::function<void(AgentSecretReceipt&)> change;
        const char* refusal;
    };
    // Despite the test name, the table also holds partial, rejected and cancelled receipts. Where
    // one message covers several faults, as with the express one, they are tried one by one.
    // completedAt may equal createdAt, but one second earlier or 90001 seconds later is refused.
    const std::vector<Case> cases = {
        {"express without transaction", K::secretIntake, S::completed, [](auto& r) { r.transactionId.reset(); },
         "A completed express receipt must bind one production field and transaction"},
        {"express with two items", K::secretIntake, S::completed, [](auto& r) { r.items.push_back(productionItem); },
         "A completed express receipt must bind one production field and transaction"},
        {"express with read-back", K::secretReplacement, S::completed, [](auto& r) { r.readBackVerified = true; },
         "A completed express receipt must bind one production field and transaction"},
        {"operator without read-back", K::operatorCredentialSet, S::completed, [](auto& r) { r.readBackVerified = false; },
         "A completed operator credential receipt must bind one read-back-verified key store account without a "
         "production transaction"},
        {"operator with transaction", K::operatorCredentialSet, S::completed, [](auto& r) { r.transactionId = "tx"; },
         "A completed operator credential receipt must bind one read-back-verified key store account without a "
         "production transaction"},
        {"authorization with an item", K::projectKeyAuthorize, S::completed, [](auto& r) { r.items = {productionItem}; },
         "A completed project authorization receipt carries no stored item"},
        {"project key read-back false", K::projectKeySet, S::completed, [](auto& r) { r.readBackVerified = false; },
         "A completed project key receipt must bind one read-back-verified key store account without a production "
         "transaction"},
        {"project key read-back absent", K::projectKeySet, S::completed, [](auto& r) { r.readBackVerified.reset(); },
         "A completed project key receipt must bind one read-back-verified key store account without a production "
         "transaction"},
        {"project key in the operator namespace", K::projectKeySet, S::completed,
         [](auto& r) { r.items[0].namespaceName = "operator-keychain"; },
         "A completed project key receipt must bind one read-back-verified key store account without a production "
         "transaction"},
        {"key plan without rows", K::projectKeyPlan, S::completed, [](auto& r) { r.projectKeyResults->clear(); },
         "A completed project key plan receipt must report every row"},
        {"key plan with a pending row", K::projectKeyPlan, S::completed,
         [](auto& r) { r.projectKeyResults->push_back(keyRow("row-002", ProjectKeyPlanRowOutcome::pending)); },
         "A completed project key plan receipt cannot leave a row uncompleted"},
        {"key plan repeating a row", K::projectKeyPlan, S::completed,
         [](auto& r) { r.projectKeyResults->push_back(r.projectKeyResults->front()); }, "A project key receipt repeats a row id"},
        {"key plan with an item", K::projectKeyPlan, S::completed, [](auto& r) { r.items = {productionItem}; },
         "A project key plan receipt reports read-back per row"},
        {"generated without outcome", K::generatedSecret, S::completed, [](auto& r) { r.generation.reset(); },
         "A completed generated credential receipt must report its generation outcome"},
        {"generated with an unplaced destination", K::generatedSecret, S::completed,
         [](auto& r) {
             // The items and the transaction still claim the production copy. The expected text
             // shows that an unplaced destination is reported before items are compared with
             // placements.
             r.generation->placements[1] = failedPlacement(GeneratedSecretDestination::production("web", "API_TOKEN"), "production");
         },
         "A completed generated credential receipt cannot leave a destination unplaced"},
        {"generated missing an item", K::generatedSecret, S::completed, [](auto& r) { r.items.pop_back(); },
         "A generated credential receipt lists one item per landed destination"},
        {"generated item in another namespace", K::generatedSecret, S::completed, [](auto& r) { r.items[0].namespaceName = "staging"; },
         "A generated credential receipt item does not match a landed destination"},
        {"generated transaction of no placement", K::generatedSecret, S::completed, [](auto& r) { r.transactionId = "tx-0"; },
         "A generated credential receipt transaction must match a landed destination"},
        {"generated with read-back", K::generatedSecret, S::completed, [](auto& r) { r.readBackVerified = true; },
         "A generated receipt reports read-back per destination"},
        {"generated with entropy below the floor", K::generatedSecret, S::completed, [](auto& r) { r.generation->entropyBits = 127; },
         "The generation outcome does not describe a declared policy"},
        {"generated carrying plan results", K::generatedSecret, S::completed,
         [](auto& r) { r.planResults = std::vector<CredentialPlanRowResult>{}; }, "Only a credential plan receipt reports row results"},
        {"intake carrying a generation outcome", K::secretIntake, S::cancelled,
         [](auto& r) { r.generation = valid(K::generatedSecret, S::completed).generation; },
         "Only a generated credential receipt reports a generation outcome"},
        {"intake carrying key rows", K::secretIntake, S::cancelled,
         [](auto& r) { r.projectKeyResults = std::vector<ProjectKeyPlanRowResult>{}; },
         "Only a project key plan receipt reports project key rows"},
        {"plan with 26 rows", K::credentialPlan, S::completed,
         [](auto& r) {
             // The ids run from row-0 to row-25 and the rows are placed, so neither a repeated id
             // nor an uncompleted row explains the refusal.
             r.planResults->clear();
             for (int i = 0; i < 26; ++i) r.planResults->push_back(planRow("row-" + std::to_string(i), Outcome::placed));
         },
         "A credential plan receipt reports more rows than a plan may carry"},
        {"plan repeating a row id", K::credentialPlan, S::completed,
         [](auto& r) { r.planResults->push_back(planRow("row-1", Outcome::failed)); }, "A credential plan receipt repeats a row id"},
        {"plan with an uncompleted row", K::credentialPlan, S::completed,
         [](auto& r) { r.planResults->push_back(planRow("row-2", Outcome::skipped)); },
         "A completed credential plan receipt cannot leave a row uncompleted"},
        {"plan with read-back", K::credentialPlan, S::completed, [](auto& r) { r.readBackVerified = true; },
         "A plan receipt reports read-back per destination"},
        {"partial plan with only completed rows", K::credentialPlan, S::partial, [](auto& r) { r.planResults->pop_back(); },
         "A partial plan receipt reports both a completed and an uncompleted row"},
        {"partial key plan with only landed rows", K::projectKeyPlan, S::partial, [](auto& r) { r.projectKeyResults->pop_back(); },
         "A partial project key receipt reports both a completed and an uncompleted row"},
        {"partial generated with nothing placed", K::generatedSecret, S::partial,
         [](auto& r) {
             r.generation->placements[0] = failedPlacement(GeneratedSecretDestination::custody("web", "API_TOKEN"), "project-keys");
             // Production had already failed in the partial receipt, so with custody failed too
             // nothing has landed. Zero landed destinations call for zero items; a leftover item
             // would break the rule of one item per landed destination as well.
             r.items.clear();
         },
         "A partial receipt reports both a landed and an unlanded destination"},
        {"rejected key plan with unlanded rows", K::projectKeyPlan, S::rejected,
         [](auto& r) { r.projectKeyResults = {keyRow("row-001", ProjectKeyPlanRowOutcome::failed)}; }, ""},
        {"rejected key plan with a stored row", K::projectKeyPlan, S::rejected,
         [](auto& r) { r.projectKeyResults = {keyRow("row-001", ProjectKeyPlanRowOutcome::stored)}; },
         "A rejected project key receipt cannot report a row that landed"},
        {"rejected key plan with an empty list", K::projectKeyPlan, S::rejected,
         [](auto& r) { r.projectKeyResults = std::vector<ProjectKeyPlanRowResult>{}; },
         "A rejected project key plan receipt reports every row"},
        {"rejected key plan with a transaction", K::projectKeyPlan, S::rejected,
         [](auto& r) {
             // A rejected plan may list a row that did not land, as the accepted entry with a
             // failed row shows, so the transaction is what gets refused.
             r.projectKeyResults = {keyRow("row-001", ProjectKeyPlanRowOutcome::pending)};
             r.transactionId = "tx";
         },
         "A rejected project key receipt claims nothing else"},
        {"completedAt equal to createdAt", K::secretIntake, S::cancelled, [](auto& r) { r.completedAt = r.createdAt; }, ""},
        {"completedAt 90001 s later", K::secretIntake, S::cancelled, [](auto& r) { r.completedAt = r.createdAt + seconds(90001); },
         "The agent receipt metadata is invalid"},
        {"completedAt before createdAt", K::secretIntake, S::cancelled, [](auto& r) { r.completedAt = r.createdAt - seconds(1); },
         "The agent receipt metadata is invalid"},
        {"other schema", K::secretIntake, S::cancelled, [](auto& r) { r.schemaVersion = "x"; }, "Unsupported agent receipt schema"},
        {"bad id", K::secretIntake, S::cancelled, [](auto& r) { r.id = "x"; }, "The agent request ID is invalid"},
    };
    for (const auto& c : cases) {
        AgentSecretReceipt receipt = valid(c.kind, c.status);
        c.change(receipt);
        // Several entries share a refusal text, so the situation is printed to tell them apart.
        EXPECT_EQ(refusalOf(receipt), c.refusal) << c.situation;
    }
}

TEST(AgentSecretReceipt, MessageCleaningAndJSON) {
    // Line breaks, tabs and runs of spaces shrink to one space and the ends are trimmed. The
    // zero-width space also counts as a separator, so its neighbours do not fuse into secondline.
    EXPECT_EQ(AgentSecretReceipt::cleanMessage("First line\n\tsecond\u200Bline\r\n  third  "), "First line second line third");
    EXPECT_EQ(AgentSecretReceipt::cleanMessage(std::string(600, 'a'))->size(), 500u);
    // A message with nothing left after cleaning becomes no message at all, not an empty one.
    EXPECT_EQ(AgentSecretReceipt::cleanMessage(" \n \t "), std::nullopt);
    // The cut to 500 comes before the final trim. Of these 501 characters the first 500 are 499
    // letters and a space, and removing that space leaves 499.
    EXPECT_EQ(AgentSecretReceipt::cleanMessage(std::string(499, 'a') + " b"), std::string(499, 'a'));

    auto receipt = valid(K::generatedSecret, S::completed);
    // Two members are set and two are empty, so the round trip covers present and absent optionals
    // at once.
    receipt.origin = AgentRequestOrigin{"claude", std::nullopt, "web", std::nullopt};
    receipt.message = "Placed";
    const Bytes bytes = receipt.encoded();
    EXPECT_EQ(AgentSecretReceipt::decode(bytes), receipt);
    auto plan = valid(K::credentialPlan, S::partial);
    EXPECT_EQ(AgentSecretReceipt::decode(plan.encoded()), plan);
    // The stored and the pending row fill opposite optionals, so losing or mixing up one of them
    // breaks the equality.
    auto keys = valid(K::projectKeyPlan, S::partial);
    EXPECT_EQ(AgentSecretReceipt::decode(keys.encoded()), keys);
}
