/*
 * Resolves a single generated-secret request into placements and a minting policy, and supplies
 * the field and policy rules that credential plans use too. resolve validates the request, then
 * sends each declared destination either to a custody check or through a field lookup and
 * bindKeyIdentity, and finally lets resolvePolicy reconcile the declared policy with the
 * production field found on the way. The lookups return references into the schema they were
 * given, so that schema must outlive their use. The placements also produce the lines shown in the
 * prompt.
 */
#include "Vantle/Requests/GeneratedSecretResolver.h"

#include "Vantle/Requests/RequestedFieldResolver.h"
#include "Vantle/Requests/RequestsError.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

namespace vantle {

namespace {

// The surrounding spaces belong to the separator, so promptLine joins its two halves directly.
constexpr std::string_view middleDot = " \u00B7 ";
constexpr std::string_view replacesNote = " \u2014 replaces the current value";

// The key identity a production write of a generated secret compares against, or nothing for a
// create. An expected key id named by the request wins over the rotate flag.
std::optional<std::string> bindKeyIdentity(const AgentSecretRequest& request, const GeneratedSecretPlan& plan, const SecretField& field) {
    const std::string& key = field.key;
    if (field.management != SecretManagement::intake) {
        throw RequestsError::invalid("Field " + key + " is managed by " + std::string(rawValue(field.management)) +
                                     " and is not generated here");
    }
    // Without a named id the rotate flag must match the live state: rotate with a present field
    // returns its current id, and no rotate with an absent field returns nothing, which means
    // create. An unasked replacement is refused, so a present value is not overwritten by
    // accident.
    if (!request.expectedKeyId) {
        if (plan.rotate) {
            if (field.present && field.keyId) return field.keyId;
            throw RequestsError::invalid("Field " + key + " is absent, so there is nothing to rotate; drop --rotate to create it");
        }
        if (!field.present) return std::nullopt;
        throw RequestsError::invalid(
            "Field " + key + " is already present. Add --rotate to replace it, which compare-and-swaps against its current key identity.");
    }
    const std::string& expected = *request.expectedKeyId;
    // An id named by the request must still be the live one. If the request bound "k1" and the
    // schema now reports "k2", the value changed in between and the request is refused. A present
    // field without an id compares unequal as well and takes the next branch.
    if (field.present && field.keyId == expected) return field.keyId;
    if (field.present) {
        throw RequestsError::invalid("Field " + key + " now has key identity " + field.keyId.value_or("") + ", not the " + expected +
                                     " this request bound; re-read the schema and retry");
    }
    throw RequestsError::invalid("Field " + key + " is absent; a key identity cannot be replaced");
}

}  // namespace

const GeneratedSecretDestination& ResolvedGeneratedPlacement::declared() const {
    // The generic lambda works because all three alternatives have a member called declared. The
    // explicit return type matters: without it the lambda would return a copy, and the function
    // would hand out a dangling reference. The reference is valid as long as the placement is.
    return std::visit([](const auto& placement) -> const GeneratedSecretDestination& { return placement.declared; }, payload);
}

std::string ResolvedGeneratedPlacement::promptLine() const {
    if (const Custody* local = custody()) return "This computer only" + std::string(middleDot) + local->project;
    if (const OperatorCredentialPlacement* credential = operatorCredential()) {
        return "This computer only" + std::string(middleDot) + credential->credential.name;
    }
    // The two returns above leave only the production alternative, which is why the pointer is
    // dereferenced untested. A further alternative in the variant would need its own branch before
    // this line.
    const Production& remote = *production();
    const auto& fields = remote.declared.fields();
    std::string target;
    // The line names the target the way the request did: service "api" on host "h1" reads
    // "Production · api on h1", and a plain service reads "Production · api". A destination given
    // as project and field shows the namespace of the live field instead.
    switch (remote.declared.kind()) {
    case GeneratedSecretDestination::Case::productionServiceOnHost: target = fields[1] + " on " + fields[0]; break;
    case GeneratedSecretDestination::Case::productionService: target = fields[0]; break;
    default: target = remote.field.namespaceName; break;
    }
    std::string line = "Production" + std::string(middleDot) + target;
    // An expected id exists only for a replacement, so a create gets no note.
    if (remote.expectedKeyId) line += replacesNote;
    return line;
}

std::vector<std::string> ResolvedGeneratedSecret::promptDescription() const {
    std::vector<std::string> lines;
    lines.reserve(placements.size());
    for (const ResolvedGeneratedPlacement& placement : placements) lines.push_back(placement.promptLine());
    return lines;
}

// The result points into fields, so the caller must keep that vector alive and unchanged while
// using it.
const SecretField& GeneratedSecretResolver::resolveProductionField(const std::string& reference, const std::vector<SecretField>& fields,
                                                                   const std::string& project) {
    const std::string upper = Unicode::uppercased(reference);
    std::vector<const SecretField*> candidates;
    for (const SecretField& field : fields)
        if (field.id == reference || field.key == upper) candidates.push_back(&field);
    if (candidates.empty()) throw RequestsError::invalid(SecretFieldRemediation::undeclaredField(reference, project));
    if (candidates.size() > 1) throw RequestsError::invalid("Field " + reference + " is ambiguous; use its exact field ID");
    return *candidates.front();
}

const SecretField& GeneratedSecretResolver::resolveServiceField(const std::string& service, const std::string& envKey,
                                                                const std::vector<SecretField>& fields) {
    std::vector<const SecretField*> candidates;
    auto holds = [](const std::vector<std::string>& list, const std::string& text) {
        for (const std::string& entry : list)
            if (entry == text) return true;
        return false;
    };
    // The service and the variable must be listed by the same field, and both comparisons are
    // case-sensitive, unlike the key lookup above.
    for (const SecretField& field : fields)
        if (holds(field.services, service) && holds(field.envKeys, envKey)) candidates.push_back(&field);
    // The plan resolver calls this for one schema after another and treats the exception as "not
    // in this project", so no match must stay a throw.
    if (candidates.empty()) throw RequestsError::invalid("No production secret in this project is read by " + service + " as " + envKey);
    if (candidates.size() > 1) {
        throw RequestsError::invalid(service + " reads " + envKey +
                                     " from more than one declared secret; name the field with tollhouse:<project>:<FIELD>");
    }
    return *candidates.front();
}

SecretGenerationPolicy GeneratedSecretResolver::resolvePolicy(const std::optional<std::string>& declared,
                                                              const SecretField* productionField) {
    // Stays empty when there is no production field or when the field declares no generation;
    // either way the field puts no limit on the policy.
    std::optional<std::string> generator;
    if (productionField && productionField->generation) generator = std::string(rawValue(*productionField->generation));
    if (!declared && !generator) return SecretGenerationPolicy::defaultPolicy();
    if (!declared) {
        // A generation this build does not know is refused instead of falling back to the default,
        // which could mint a value of the wrong shape.
        if (auto policy = SecretGenerationPolicy::tollhouseDeclared(*generator)) return *policy;
        throw RequestsError::invalid("The production field declares generation '" + *generator +
                                     "', which this build does not implement. Update Vantle before generating this field.");
    }
    SecretGenerationPolicy requested = SecretGenerationPolicy::named(*declared);
    if (!generator) return requested;
    const auto fieldPolicy = SecretGenerationPolicy::tollhouseDeclared(*generator);
    // Shape is what counts, not the name: a requested policy with the field's alphabet and length
    // is accepted, while the same alphabet at length 48 against 32 is refused. A field generation
    // unknown to this build leaves fieldPolicy empty and is refused too.
    if (fieldPolicy && fieldPolicy->alphabet == requested.alphabet && fieldPolicy->length == requested.length) return requested;
    throw RequestsError::invalid("The production field declares generation '" + *generator + "'; the requested '" + *declared +
                                 "' policy would produce a different shape");
}

ResolvedGeneratedSecret GeneratedSecretResolver::resolve(const AgentSecretRequest& request, const std::optional<SecretSchema>& schema,
                                                         const std::set<std::string>& authorizedCustodyProjects, BridgeDate now) {
    // The second test guards the dereference of generation further down.
    if (request.kind != AgentRequestKind::generatedSecret || !request.generation) {
        throw RequestsError::invalid("The active request does not carry a generation plan");
    }
    // An expired request still resolves: the intake poll ends it as expired on its own tick.
    request.validate(now, true);
    const GeneratedSecretPlan& plan = *request.generation;

    std::vector<ResolvedGeneratedPlacement> placements;
    std::optional<std::string> superseded;
    // Points into the caller's schema, which outlives this call, so no copy is needed.
    const SecretField* productionField = nullptr;
    // The schema is demanded only when a production destination is reached, so a request with
    // custody destinations alone resolves without one.
    auto requireSchema = [&]() -> const SecretSchema& {
        if (!schema) throw RequestsError::invalid("The live production schema was not available");
        return *schema;
    };
    auto placeInProduction = [&](const SecretField& field, const GeneratedSecretDestination& declared) {
        // Binding comes first, so a refused field never becomes a placement.
        std::optional<std::string> expected = bindKeyIdentity(request, plan, field);
        placements.push_back({ResolvedGeneratedPlacement::Production{field, expected, declared}});
        superseded = expected;
        productionField = &field;
    };
    for (const GeneratedSecretDestination& destination : plan.orderedDestinations()) {
        const auto& fields = destination.fields();
        switch (destination.kind()) {
        case GeneratedSecretDestination::Case::custody:
            if (!authorizedCustodyProjects.contains(fields[0])) {
                throw RequestsError::invalid(ProjectKeyText::unauthorizedProject(fields[0]));
            }
            placements.push_back({ResolvedGeneratedPlacement::Custody{fields[0], fields[1], destination}});
            break;
        case GeneratedSecretDestination::Case::production: {
            // The schema passed in belongs to the request's project; another project's field name
            // would be looked up in the wrong schema.
            if (fields[0] != request.project) {
                throw RequestsError::invalid("A production destination must name the request's own project (" + request.project + ")");
            }
            const SecretSchema& live = requireSchema();
            placeInProduction(resolveProductionField(fields[1], live.fields, fields[0]), destination);
            break;
        }
        case GeneratedSecretDestination::Case::productionService: {
            const SecretSchema& live = requireSchema();
            placeInProduction(resolveServiceField(fields[0], fields[1], live.fields), destination);
            break;
        }
        case GeneratedSecretDestination::Case::productionServiceOnHost: {
            // The host takes no part in the match; it stays in the declared destination.
            const SecretSchema& live = requireSchema();
            // The host sits at index 0 here, so the service and the variable are one place further
            // along than in a plain service destination.
            placeInProduction(resolveServiceField(fields[1], fields[2], live.fields), destination);
            break;
        }
        case GeneratedSecretDestination::Case::operatorCredential:
            throw RequestsError::invalid(fields[0] + " is issued by its provider and cannot be minted here");
        }
    }
    // Runs after the loop because only then is the production field known; the pointer is null
    // when no destination reached production.
    SecretGenerationPolicy policy = resolvePolicy(plan.policy, productionField);
    return ResolvedGeneratedSecret{request, std::move(policy), std::move(placements), superseded};
}

}  // namespace vantle
