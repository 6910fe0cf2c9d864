/*
 * Checks a terminal receipt against the rules for its request kind and end status, and throws at
 * the first rule it breaks. Control enters at validate(), which checks the envelope, then which
 * kind may carry which result section, and then passes a completed receipt to validateCompleted
 * and a partial one to validatePartial. Those two do not look for result sections of another kind,
 * because validate() has refused them by then, so the order matters. Rejected, cancelled and
 * expired receipts are settled in validate() itself. The constructor only fills a receipt from its
 * request and runs none of these checks.
 */
#include "VantleAgentProtocol/AgentSecretReceipt.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace vantle {

namespace {

// The bound is inclusive and shared by both kinds of plan: 25 rows pass, 26 are refused.
constexpr std::size_t maximumPlanRows = 25;

// Accepts an item in whatever namespace it names, as long as the name is an identifier within the
// 128 limit. An absent keyId passes; a present one must be a field reference.
bool isExpressItem(const AgentSecretReceipt::Item& item) {
    return AgentGrammar::isFieldReference(item.fieldId) && AgentGrammar::isFieldReference(item.key) &&
           AgentGrammar::isIdentifier(item.namespaceName, 128) && (!item.keyId || AgentGrammar::isFieldReference(*item.keyId));
}

// Stricter than isExpressItem: the namespace must equal the one the caller expects, and a keyId
// must be absent, not merely valid.
bool isKeychainItem(const AgentSecretReceipt::Item& item, std::string_view namespaceName) {
    return AgentGrammar::isFieldReference(item.fieldId) && AgentGrammar::isFieldReference(item.key) &&
           item.namespaceName == namespaceName && !item.keyId;
}

// The one rule of a plan receipt's rows, of either kind of plan: no more than a plan may carry,
// each row id once, each row valid. `receipt` names the receipt in the sentences.
template <class Row>
void checkPlanRows(const std::vector<Row>& rows, std::string_view receipt) {
    // An empty list passes this function, so the callers refuse empty results themselves before
    // they get here.
    if (rows.size() > maximumPlanRows) refuseAsInvalid("A " + std::string(receipt) + " receipt reports more rows than a plan may carry");
    std::set<std::string> ids;
    for (const auto& row : rows) {
        // insert() reports false in `second` when the id is already in the set, so the second row
        // with the same id is the one that throws.
        if (!ids.insert(row.rowId).second) refuseAsInvalid("A " + std::string(receipt) + " receipt repeats a row id");
    }
    // A separate pass, so a repeated id is reported ahead of a fault inside a single row.
    for (const auto& row : rows) row.validate();
}

// This function and the next only fix the noun used in the sentences, as in "A credential plan
// receipt repeats a row id".
void checkCredentialPlanRows(const std::vector<CredentialPlanRowResult>& rows) { checkPlanRows(rows, "credential plan"); }

void checkProjectKeyRows(const std::vector<ProjectKeyPlanRowResult>& rows) { checkPlanRows(rows, "project key"); }

// A named function so that validatePartial can hand it straight to any_of and all_of, and both
// statuses share one meaning of a completed row.
bool rowCompleted(const CredentialPlanRowResult& row) { return GeneratedSecretPlacement::isPlaced(row.outcome); }

// Ties the receipt's items to the destinations the outcome says were placed. Both callers run
// outcome.validate() first. With nothing placed, the items must be empty and a transaction id is
// refused, since no placement can match it.
void checkItemsAgainstOutcome(const AgentSecretReceipt& receipt, const GeneratedSecretOutcome& outcome) {
    const auto placed = outcome.placed();
    if (receipt.items.size() != placed.size()) refuseAsInvalid("A generated credential receipt lists one item per landed destination");
    for (const auto& item : receipt.items) {
        if (!isExpressItem(item)) refuseAsInvalid("A generated credential receipt item is invalid");
    }
    // The namespaces are compared as sorted lists, so order is free but repeats count. Items in
    // {a, a} against placements in {b, a} agree in number, yet differ after sorting and are
    // refused; a plain membership test on the items would let them through.
    std::vector<std::string> itemNamespaces;
    for (const auto& item : receipt.items) itemNamespaces.push_back(item.namespaceName);
    std::vector<std::string> placedNamespaces;
    for (const auto& placement : placed) placedNamespaces.push_back(placement.namespaceName);
    std::sort(itemNamespaces.begin(), itemNamespaces.end());
    std::sort(placedNamespaces.begin(), placedNamespaces.end());
    if (itemNamespaces != placedNamespaces) {
        refuseAsInvalid("A generated credential receipt item does not match a landed destination");
    }
    // The transaction id is optional here. When present, it must belong to at least one placement;
    // the others may have a different one.
    if (receipt.transactionId) {
        const bool matches = AgentGrammar::isFieldReference(*receipt.transactionId) &&
                             std::any_of(placed.begin(), placed.end(),
                                         [&](const GeneratedSecretPlacement& p) { return p.transactionId == receipt.transactionId; });
        if (!matches) refuseAsInvalid("A generated credential receipt transaction must match a landed destination");
    }
}

// Each case returns by itself, and reaching the return means the receipt passed. The items.size()
// test comes first in the conditions because the || chain stops there, which keeps items[0] from
// being read on an empty list.
void validateCompleted(const AgentSecretReceipt& r) {
    switch (r.kind) {
    case AgentRequestKind::secretIntake:
    case AgentRequestKind::secretReplacement:
        // readBackVerified is an optional, so this tests whether it is present: a stored false is
        // refused just like a stored true.
        if (r.items.size() != 1 || !isExpressItem(r.items[0]) || !r.transactionId || !AgentGrammar::isFieldReference(*r.transactionId) ||
            r.readBackVerified) {
            refuseAsInvalid("A completed express receipt must bind one production field and transaction");
        }
        return;
    case AgentRequestKind::operatorCredentialSet:
        // Comparing the optional with true refuses both an absent value and a stored false; only
        // an explicit true passes. The namespace comes from the operator catalog, and a production
        // transaction id must be absent.
        if (r.items.size() != 1 || !isKeychainItem(r.items[0], OperatorCredentialCatalog::namespaceName) || r.transactionId ||
            r.readBackVerified != true) {
            refuseAsInvalid(
                "A completed operator credential receipt must bind one read-back-verified key store account without a "
                "production transaction");
        }
        return;
    case AgentRequestKind::projectKeyAuthorize:
        if (!r.items.empty() || r.transactionId || r.readBackVerified) {
            refuseAsInvalid("A completed project authorization receipt carries no stored item");
        }
        return;
    case AgentRequestKind::projectKeySet:
        // Same shape as the operator credential case, with the namespace fixed to "project-keys".
        if (r.items.size() != 1 || !isKeychainItem(r.items[0], "project-keys") || r.transactionId || r.readBackVerified != true) {
            refuseAsInvalid(
                "A completed project key receipt must bind one read-back-verified key store account without a "
                "production transaction");
        }
        return;
    case AgentRequestKind::projectKeyPlan:
        // The pointer-like test guards the dereferences below, and the empty() test is needed
        // because the loop over the outcomes would pass on zero rows.
        if (!r.projectKeyResults || r.projectKeyResults->empty()) {
            refuseAsInvalid("A completed project key plan receipt must report every row");
        }
        checkProjectKeyRows(*r.projectKeyResults);
        for (const auto& row : *r.projectKeyResults) {
            if (!succeeded(row.outcome)) refuseAsInvalid("A completed project key plan receipt cannot leave a row uncompleted");
        }
        if (!r.items.empty() || r.transactionId || r.readBackVerified) {
            refuseAsInvalid("A project key plan receipt reports read-back per row");
        }
        return;
    case AgentRequestKind::generatedSecret:
        if (!r.generation) refuseAsInvalid("A completed generated credential receipt must report its generation outcome");
        // The outcome must be consistent in itself before its placed and unplaced lists are used
        // as evidence.
        r.generation->validate();
        if (!r.generation->unplaced().empty()) {
            refuseAsInvalid("A completed generated credential receipt cannot leave a destination unplaced");
        }
        checkItemsAgainstOutcome(r, *r.generation);
        if (r.readBackVerified) refuseAsInvalid("A generated receipt reports read-back per destination");
        return;
    case AgentRequestKind::credentialPlan:
        // An empty list is refused here because neither the row check nor the loop after it would
        // object to one.
        if (!r.planResults || r.planResults->empty()) refuseAsInvalid("A completed credential plan receipt must report every row");
        checkCredentialPlanRows(*r.planResults);
        for (const auto& row : *r.planResults) {
            if (!rowCompleted(row)) refuseAsInvalid("A completed credential plan receipt cannot leave a row uncompleted");
        }
        if (r.readBackVerified) refuseAsInvalid("A plan receipt reports read-back per destination");
        return;
    }
}

// A partial end needs proof of both sides: at least one part that landed and at least one that did
// not. Without the first the receipt would describe a failure, without the second a completion.
void validatePartial(const AgentSecretReceipt& r) {
    switch (r.kind) {
    case AgentRequestKind::credentialPlan: {
        if (!r.planResults || r.planResults->empty()) refuseAsInvalid("A partial credential plan receipt reports every row");
        checkCredentialPlanRows(*r.planResults);
        const bool anyCompleted = std::any_of(r.planResults->begin(), r.planResults->end(), rowCompleted);
        // "Not all completed" is the same as "at least one uncompleted". Two rows with one
        // completed give true and true and pass; two completed rows give true and false and are
        // refused.
        const bool anyUncompleted = !std::all_of(r.planResults->begin(), r.planResults->end(), rowCompleted);
        if (!anyCompleted || !anyUncompleted) {
            refuseAsInvalid("A partial plan receipt reports both a completed and an uncompleted row");
        }
        if (r.readBackVerified) refuseAsInvalid("A plan receipt reports read-back per destination");
        return;
    }
    case AgentRequestKind::projectKeyPlan: {
        if (!r.projectKeyResults || r.projectKeyResults->empty()) {
            refuseAsInvalid("A partial project key plan receipt reports every row");
        }
        checkProjectKeyRows(*r.projectKeyResults);
        // Counts a project key row as landed by the same succeeded() test that the completed and
        // rejected checks use, so the three statuses divide the outcomes consistently.
        const auto landed = [](const ProjectKeyPlanRowResult& row) { return succeeded(row.outcome); };
        const bool anyLanded = std::any_of(r.projectKeyResults->begin(), r.projectKeyResults->end(), landed);
        const bool anyOpen = !std::all_of(r.projectKeyResults->begin(), r.projectKeyResults->end(), landed);
        if (!anyLanded || !anyOpen) refuseAsInvalid("A partial project key receipt reports both a completed and an uncompleted row");
        if (!r.items.empty() || r.transactionId || r.readBackVerified) {
            refuseAsInvalid("A project key plan receipt reports read-back per row");
        }
        return;
    }
    case AgentRequestKind::generatedSecret:
        if (!r.generation) refuseAsInvalid("Only a generated credential can end partially placed");
        r.generation->validate();
        if (r.generation->placed().empty() || r.generation->unplaced().empty()) {
            refuseAsInvalid("A partial receipt reports both a landed and an unlanded destination");
        }
        checkItemsAgainstOutcome(r, *r.generation);
        if (r.readBackVerified) refuseAsInvalid("A generated receipt reports read-back per destination");
        return;
    // The kinds that arrive here store one item or none when they complete, so there is no
    // half-done state for them to report.
    default: refuseAsInvalid("Only a generated credential can end partially placed");
    }
}

}  // namespace

// Partial has its own code so that a caller can tell it from both success and the three ends that
// share 2. The return after the switch covers a value outside the named enumerators.
std::int32_t exitCode(AgentRequestTerminalStatus status) noexcept {
    switch (status) {
    case AgentRequestTerminalStatus::completed: return 0;
    case AgentRequestTerminalStatus::partial: return 4;
    case AgentRequestTerminalStatus::cancelled:
    case AgentRequestTerminalStatus::rejected:
    case AgentRequestTerminalStatus::expired: return 2;
    }
    return 2;
}

// Inside the parentheses each name means the parameter, not the member of the same name.
// schemaVersion is not listed and keeps its default label. A message with nothing left after
// cleaning is stored as absent, not as an empty string.
AgentSecretReceipt::AgentSecretReceipt(const AgentSecretRequest& request, AgentRequestTerminalStatus status, std::vector<Item> items,
                                       std::optional<std::string> transactionId, std::optional<std::string> message,
                                       std::optional<bool> readBackVerified, std::optional<GeneratedSecretOutcome> generation,
                                       std::optional<std::vector<CredentialPlanRowResult>> planResults,
                                       std::optional<std::vector<ProjectKeyPlanRowResult>> projectKeyResults, BridgeDate completedAt)
    : completedAt(completedAt), createdAt(request.createdAt), id(request.id), items(std::move(items)), kind(request.kind),
      message(message ? cleanMessage(*message) : std::nullopt), project(request.project), readBackVerified(readBackVerified),
      requester(request.requester), status(status), transactionId(std::move(transactionId)), origin(request.origin),
      generation(std::move(generation)), planResults(std::move(planResults)), projectKeyResults(std::move(projectKeyResults)) {}

std::optional<std::string> AgentSecretReceipt::cleanMessage(std::string_view text) { return AgentGrammar::cleanMessage(text); }

void AgentSecretReceipt::validate() const {
    if (schemaVersion != schemaVersionLabel) refuseAsInvalid("Unsupported agent receipt schema");
    AgentSecretRequest::validateID(id);
    using std::chrono::seconds;
    // The order test comes before the subtraction, so the delay compared is never negative. A
    // completion at the very moment of creation passes, and so does one exactly 90000 seconds (25
    // hours) later.
    if (completedAt < createdAt || completedAt - createdAt > maximumCompletionDelay || !AgentGrammar::isIdentifier(project, 128) ||
        !AgentGrammar::isDisplayText(requester, 100) || (message && !AgentGrammar::isDisplayText(*message, 500))) {
        refuseAsInvalid("The agent receipt metadata is invalid");
    }
    if (origin) origin->validate();

    // These section rules hold for each status. They only forbid sections that belong to another
    // kind; whether the kind's own section must be present is decided below, by status.
    if (kind == AgentRequestKind::generatedSecret) {
        if (planResults) refuseAsInvalid("Only a credential plan receipt reports row results");
    } else {
        if (generation) refuseAsInvalid("Only a generated credential receipt reports a generation outcome");
        if (kind != AgentRequestKind::credentialPlan && planResults) {
            refuseAsInvalid("Only a credential plan receipt reports row results");
        }
    }
    if (kind != AgentRequestKind::projectKeyPlan && projectKeyResults) {
        refuseAsInvalid("Only a project key plan receipt reports project key rows");
    }

    switch (status) {
    case AgentRequestTerminalStatus::completed: validateCompleted(*this); return;
    case AgentRequestTerminalStatus::partial: validatePartial(*this); return;
    case AgentRequestTerminalStatus::rejected:
        // A rejected project key plan may explain itself row by row, but need not. Without rows it
        // drops to the general rule for unsuccessful receipts.
        if (kind == AgentRequestKind::projectKeyPlan && projectKeyResults) {
            if (projectKeyResults->empty()) refuseAsInvalid("A rejected project key plan receipt reports every row");
            checkProjectKeyRows(*projectKeyResults);
            for (const auto& row : *projectKeyResults) {
                // One landed row beside failed ones makes the end partial, so it cannot be
                // reported as rejected.
                if (succeeded(row.outcome)) refuseAsInvalid("A rejected project key receipt cannot report a row that landed");
            }
            if (!items.empty() || transactionId || readBackVerified || generation || planResults) {
                refuseAsInvalid("A rejected project key receipt claims nothing else");
            }
            // Returning here is needed: the rule below refuses projectKeyResults and would reject
            // the receipt just accepted.
            return;
        }
        [[fallthrough]];
    case AgentRequestTerminalStatus::cancelled:
    case AgentRequestTerminalStatus::expired:
        // The optionals are tested for presence, so even an empty result list or a
        // readBackVerified of false is refused. The message is not tested, so it can still give
        // the reason.
        if (!items.empty() || transactionId || readBackVerified || generation || planResults || projectKeyResults) {
            refuseAsInvalid("A non-success agent receipt cannot claim production items");
        }
        return;
    }
}

}  // namespace vantle
