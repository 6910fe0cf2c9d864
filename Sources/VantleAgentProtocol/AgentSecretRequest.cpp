/*
 * Holds the rules an agent request must meet: the form of its id, what each request kind must and
 * must not carry, and its time window. The constructor only stores its arguments, so a request
 * proves nothing until validate() has run. validate() goes from the envelope to the rules of the
 * kind, then to plans that belong to another kind, the attribution and last the dates, and throws
 * at the first broken rule. The id check stands alone because receipts use it too.
 */
#include "VantleAgentProtocol/AgentSecretRequest.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"

#include <chrono>

namespace vantle {

namespace {

constexpr AgentRequestKind allRequestKinds[] = {AgentRequestKind::secretIntake,          AgentRequestKind::secretReplacement,
                                                AgentRequestKind::operatorCredentialSet, AgentRequestKind::projectKeyAuthorize,
                                                AgentRequestKind::projectKeySet,         AgentRequestKind::projectKeyPlan,
                                                AgentRequestKind::generatedSecret,       AgentRequestKind::credentialPlan};

}  // namespace

// The two dates have the same type, as do reason and requester, so swapped arguments compile.
// Swapped dates are caught by validate(); swapped texts are not if both fit their limits.
AgentSecretRequest::AgentSecretRequest(std::string id, BridgeDate createdAt, std::optional<std::string> expectedKeyId, BridgeDate expiresAt,
                                       AgentRequestKind kind, std::string project, std::vector<std::string> fields, std::string reason,
                                       std::string requester, std::optional<AgentRequestOrigin> origin,
                                       std::optional<GeneratedSecretPlan> generation, std::optional<CredentialPlan> credentialPlan,
                                       std::optional<ProjectKeyPlan> projectKeyPlan)
    : createdAt(createdAt), expectedKeyId(std::move(expectedKeyId)), expiresAt(expiresAt), fields(std::move(fields)), id(std::move(id)),
      kind(kind), project(std::move(project)), reason(std::move(reason)), requester(std::move(requester)), origin(std::move(origin)),
      generation(std::move(generation)), credentialPlan(std::move(credentialPlan)), projectKeyPlan(std::move(projectKeyPlan)) {}

// The id becomes a file name in the queue folders, so this test also keeps path separators and
// dots out of those names, and the lower-case rule gives each id a single spelling.
bool AgentSecretRequest::isValidID(std::string_view id) noexcept {
    // The canonical text of a UUID is 8-4-4-4-12 hexadecimal digits; requiring it in lower case
    // with the hyphens in place is the same as parsing and re-formatting it.
    if (id.size() != 36) return false;
    // The hyphen positions follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23. Other
    // positions take any lower-case hexadecimal digit; the version and variant digits of a UUID
    // are not examined.
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void AgentSecretRequest::validateID(std::string_view id) {
    if (!isValidID(id)) refuseAsInvalid("The agent request ID is invalid");
}

// permitExpired lifts only the final test against `now`. The limits on the lifetime and on a
// creation time in the future still apply, so `now` matters even when it is true.
void AgentSecretRequest::validate(BridgeDate now, bool permitExpired) const {
    if (schemaVersion != schemaVersionLabel) refuseAsInvalid("Unsupported agent request schema");
    validateID(id);
    if (!AgentGrammar::isIdentifier(project, 128)) refuseAsInvalid("The agent request project is invalid");

    // Worked out once for the kinds that name a single field reference. The size test runs first,
    // so fields[0] is not read from an empty list.
    const bool oneValidField = fields.size() == 1 && AgentGrammar::isFieldReference(fields[0]);
    switch (kind) {
    case AgentRequestKind::secretIntake:
        if (!oneValidField) refuseAsInvalid("The express request must contain exactly one valid field");
        if (expectedKeyId) refuseAsInvalid("Initial secret intake cannot declare an existing key identity");
        break;
    case AgentRequestKind::secretReplacement:
        if (!oneValidField) refuseAsInvalid("The express request must contain exactly one valid field");
        // The identity is mandatory here, whereas an intake refuses one: a replacement has to say
        // which existing key it expects to replace.
        if (!expectedKeyId || !AgentGrammar::isKeyId(*expectedKeyId)) {
            refuseAsInvalid("Secret replacement requires the current 12-character hexadecimal key identity");
        }
        break;
    case AgentRequestKind::operatorCredentialSet:
        if (!oneValidField) refuseAsInvalid("The express request must contain exactly one valid field");
        if (expectedKeyId) refuseAsInvalid("Operator credential requests cannot declare a production key identity");
        // Reading fields[0] relies on the oneValidField test above having thrown otherwise, so
        // these two checks must keep their order.
        if (project != OperatorCredentialCatalog::project || !OperatorCredentialCatalog::contains(fields[0])) {
            refuseAsInvalid("The operator credential request must name one source-controlled credential");
        }
        break;
    case AgentRequestKind::projectKeyAuthorize:
        if (expectedKeyId) refuseAsInvalid("Project key authorization cannot declare a production key identity");
        if (!fields.empty()) refuseAsInvalid("A project key authorization names the project only");
        break;
    case AgentRequestKind::projectKeySet:
        if (expectedKeyId) refuseAsInvalid("Project key requests cannot declare a production key identity");
        // This kind accepts an identifier within the 128 limit and not a field reference, which is
        // why it does not use oneValidField.
        if (fields.size() != 1 || !AgentGrammar::isIdentifier(fields[0], 128)) {
            refuseAsInvalid("A project key request must name exactly one valid field");
        }
        break;
    case AgentRequestKind::projectKeyPlan:
        if (!projectKeyPlan) refuseAsInvalid("A project key plan request must carry its plan");
        // The plan checks its own rows; the envelope must then leave fields and expectedKeyId
        // unset, so the rows are named in one place only.
        projectKeyPlan->validate();
        if (!fields.empty() || expectedKeyId) {
            refuseAsInvalid("A project key plan request names its rows in the plan, not the envelope");
        }
        break;
    case AgentRequestKind::generatedSecret:
        if (!oneValidField) refuseAsInvalid("A generated credential names exactly one valid field");
        if (!generation) refuseAsInvalid("A generated credential must carry its generation plan");
        generation->validate();
        // Covers rotation without a known key identity. A plan that neither rotates nor names an
        // identity needs no production destination and passes this point.
        if (!expectedKeyId && generation->rotate && !generation->hasProductionDestination()) {
            refuseAsInvalid("Rotation compare-and-swaps a production destination; this plan declares none");
        }
        // Naming an identity and rotating are two exclusive ways to bind the existing key. With an
        // identity the plan must have a production destination and rotate must be false; with
        // rotate the identity must be absent.
        if (expectedKeyId) {
            if (!AgentGrammar::isKeyId(*expectedKeyId)) {
                refuseAsInvalid("A generated replacement binds the current 12-character hexadecimal key identity");
            }
            if (!generation->hasProductionDestination()) {
                refuseAsInvalid("A key identity binds a production destination; this plan declares none");
            }
            if (generation->rotate) {
                refuseAsInvalid(
                    "Use --replace-existing to bind a known key identity, or --rotate to have Vantle bind the live "
                    "one; never both");
            }
        }
        break;
    case AgentRequestKind::credentialPlan:
        if (!credentialPlan) refuseAsInvalid("A credential plan request must carry its plan");
        credentialPlan->validate();
        if (!fields.empty() || expectedKeyId) {
            refuseAsInvalid("A credential plan request names its credentials in the plan, not the envelope");
        }
        break;
    }

    // The switch has only required a plan where the kind needs one. These three tests refuse a
    // plan attached to a kind that does not use it, so it cannot travel along unchecked.
    if (generation && kind != AgentRequestKind::generatedSecret) refuseAsInvalid("Only a generated credential carries a generation plan");
    if (credentialPlan && kind != AgentRequestKind::credentialPlan) refuseAsInvalid("Only a credential plan request carries a plan");
    if (projectKeyPlan && kind != AgentRequestKind::projectKeyPlan) {
        refuseAsInvalid("Only a project key plan request carries a project key plan");
    }
    // The requester is copied into the receipt, whose check applies the same limit of 100. Raising
    // it here alone would admit requests whose receipts fail.
    if (!AgentGrammar::isDisplayText(requester, 100) || !AgentGrammar::isDisplayText(reason, 500)) {
        refuseAsInvalid("The agent request attribution is invalid");
    }
    if (origin) origin->validate();

    using std::chrono::seconds;
    // The lifetime must be above zero and at most 86400 seconds (24 hours). A creation time may
    // lie up to 60 seconds ahead: with createdAt at 1000, a `now` of 950 passes (1000 is not above
    // 1010), while 930 is refused (1000 is above 990).
    if (!(expiresAt > createdAt) || expiresAt - createdAt > seconds(86400) || createdAt > now + seconds(60)) {
        refuseAsInvalid("The agent request expiry is invalid");
    }
    // The end is exclusive: a request whose expiresAt equals `now` has already expired.
    if (!permitExpired && !(expiresAt > now)) refuseAsInvalid("The agent request expired");
}

BridgeJSONValue AgentSecretRequest::toJSON() const { return DocumentFields::encode(*this); }

}  // namespace vantle
