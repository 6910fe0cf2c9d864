/*
 * Turns the rows of a bulk plan into bound schema fields, and later checks whether those bindings
 * still hold. Both paths read schemas through the one provider callback, which either wraps the
 * production client or answers from a built-in fixture. Resolving runs in stages: the plan's own
 * static checks, one schema per project, a decision per row, then validation of the assembled
 * plan. A rejection at any stage leaves the outcome without a plan. The drift check repeats the
 * schema-dependent tests for chosen rows of an accepted plan, but throws on a bad schema where
 * resolving records a rejection.
 */
#include "Vantle/Bulk/BulkHandoffPlanResolver.h"

#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Bulk/BulkError.h"
#include "VantleCredentialProofs/Plans/SecretFieldRemediation.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

constexpr std::string_view mismatchMessage = "Tollhouse returned a schema for the wrong project or plane";

// Gate for a fetched schema before any of its fields is trusted to match a row. The fixture below
// sets the same version and plane so that it passes too.
bool fitsProject(const SecretSchema& schema, const std::string& project) {
    return schema.project == project && schema.version == 1 && schema.plane == "host";
}

std::vector<std::string> sortedProjects(const auto& rows) {
    // The set both drops repeats and orders the names: rows for b, a, b give a, b, so each schema
    // is fetched once.
    std::set<std::string> projects;
    for (const auto& row : rows) projects.insert(row.project);
    return {projects.begin(), projects.end()};
}

// The keys of the schema's other required fields that hold no value, in ascending order.
std::vector<std::string> otherRequiredAbsent(const SecretSchema& schema, const std::string& fieldId) {
    std::vector<std::string> keys;
    for (const auto& field : schema.fields) {
        // Only intake fields count, so an absent infra-rotation field never blocks a create. The
        // field being created is left out by id, since its own absence is expected.
        if (field.management == SecretManagement::intake && !field.optional && !field.present && field.id != fieldId)
            keys.push_back(field.key);
    }
    // Sorting by key keeps the rejection and drift sentences the same whatever order the schema
    // lists its fields in.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

SecretField fixtureField(const char* key, SecretManagement management, bool present) {
    SecretField field;
    field.envKeys = {key};
    field.id = std::string("host:dry-run:") + key;
    field.key = key;
    field.management = management;
    field.namespaceName = "dry-run";
    // Optional fields never count as required and absent, so a dry-run create is not blocked by
    // its neighbours.
    field.optional = true;
    field.plane = "host";
    field.present = present;
    field.services = {"dry-run-api"};
    return field;
}

}  // namespace

const SecretSchema& BulkHandoffDryRunFixture::schema() {
    static const SecretSchema fixture = [] {
        SecretSchema schema;
        schema.project = std::string(project);
        schema.plane = "host";
        schema.mode = "create-only";
        schema.version = 1;
        // One absent intake field to create, two present ones to replace, and one infra-rotation
        // field that resolving refuses.
        schema.fields = {fixtureField("DRY_RUN_CREATE_ALPHA", SecretManagement::intake, false),
                         fixtureField("DRY_RUN_REPLACE_BETA", SecretManagement::intake, true),
                         fixtureField("DRY_RUN_REPLACE_GAMMA", SecretManagement::intake, true),
                         fixtureField("DRY_RUN_INFRA_SIGNING_SECRET", SecretManagement::infraRotation, true)};
        return schema;
    }();
    return fixture;
}

const std::map<std::string, std::string>& BulkHandoffDryRunFixture::currentKeyIds() {
    // These ids must stay spelled as fixtureField builds them, prefix plus key. Only the present
    // intake fields have an entry.
    static const std::map<std::string, std::string> ids{{"host:dry-run:DRY_RUN_REPLACE_BETA", "b0b0b0b0b0b0"},
                                                        {"host:dry-run:DRY_RUN_REPLACE_GAMMA", "c0c0c0c0c0c0"}};
    return ids;
}

BulkHandoffPlanResolver BulkHandoffPlanResolver::live(TollhouseClient& client) {
    return BulkHandoffPlanResolver([&client](const std::string& project) { return client.schema(project); });
}

BulkHandoffPlanResolver BulkHandoffPlanResolver::dryRun() {
    return BulkHandoffPlanResolver([](const std::string& project) {
        // Resolving catches this and reports it as schema-unavailable; the drift check lets it
        // through to its caller.
        if (project != BulkHandoffDryRunFixture::project) throw BulkError::invalid("A dry run resolves only the reserved dry-run project");
        // The lambda returns by value, so callers receive a copy they may move from without
        // touching the shared static fixture.
        return BulkHandoffDryRunFixture::schema();
    });
}

BulkHandoffPlanResolver::Outcome BulkHandoffPlanResolver::resolve(const BulkHandoffPlanRequest& plan, BridgeDate now) const {
    Outcome outcome{plan.digest(), std::nullopt, {}};
    outcome.rejections = plan.staticRejections();
    // Static problems end the work before any schema is fetched.
    if (!outcome.rejections.empty()) return outcome;

    std::map<std::string, SecretSchema> schemas;
    // A project that fails does not stop the loop, so a single outcome reports the schema problems
    // of all projects together.
    for (const auto& project : sortedProjects(plan.rows)) {
        try {
            SecretSchema schema = schemaProvider_(project);
            if (fitsProject(schema, project)) {
                schemas.emplace(project, std::move(schema));
            } else {
                outcome.rejections.push_back(
                    BulkHandoffRejection::make(std::nullopt, project, std::nullopt, "schema-mismatch", mismatchMessage));
            }
        } catch (const std::exception& error) {
            outcome.rejections.push_back(BulkHandoffRejection::make(
                std::nullopt, project, std::nullopt, "schema-unavailable",
                "The live Tollhouse schema for " + project + " could not be refreshed: " + ProjectKeyText::prefix(error.what(), 300)));
        }
    }

    const std::string destinationId(BulkHandoffDestinationCatalog::destinationId(plan.dryRun));
    std::vector<ResolvedBulkHandoffRow> resolved;
    for (std::size_t index = 0; index < plan.rows.size(); ++index) {
        const BulkHandoffPlanRow& row = plan.rows[index];
        const auto schema = schemas.find(row.project);
        if (schema == schemas.end()) continue;  // its project carries the rejection
        // Row ids follow the row's place in the plan, counted from one. Skipped and rejected rows
        // still use up their number, so a rejection on the third row carries the id for 3.
        const std::string rowId = ProjectKeyPlan::rowId(index + 1);
        // Only records the refusal; each use must be followed by continue, or the row would go on
        // to be resolved.
        auto reject = [&](std::string code, std::string_view message) {
            outcome.rejections.push_back(BulkHandoffRejection::make(rowId, row.project, row.field, std::move(code), message));
        };

        const std::string upper = Unicode::uppercased(row.field);
        std::vector<const SecretField*> candidates;
        for (const auto& field : schema->second.fields) {
            // An id must match exactly, while a key is compared with the uppercased text:
            // dry_run_create_alpha finds DRY_RUN_CREATE_ALPHA. A field that matches both ways is
            // still added once.
            if (field.id == row.field || field.key == upper) candidates.push_back(&field);
        }
        if (candidates.empty()) {
            // The same teaching sentence as every other request for a field the schema lacks.
            reject("unknown-or-ambiguous-field", SecretFieldRemediation::undeclaredField(row.field, row.project));
            continue;
        }
        // Two fields sharing a key, for instance in different namespaces, both match; the row is
        // refused rather than bound to the first.
        if (candidates.size() > 1) {
            reject("unknown-or-ambiguous-field", "Field " + row.field + " is unknown or ambiguous in " + row.project + "'s live schema");
            continue;
        }
        const SecretField& field = *candidates.front();
        // Tested before presence, so such a field gets this code whether the row asks to create or
        // to replace.
        if (field.management == SecretManagement::infraRotation) {
            reject("excluded-infra-rotation",
                   "Field " + field.key +
                       " is managed by infra-rotation. Fields managed by infra-rotation are excluded by "
                       "construction; they use the phased infrastructure rotation ceremony, which does not exist yet.");
            continue;
        }
        // Judged on the schema's key, not the row's text, so naming the field by its id does not
        // get past the policy.
        if (const auto excluded = BulkHandoffExclusionPolicy::exclusion(field.key)) {
            reject(std::string(BulkHandoffExclusionPolicy::code(*excluded)), BulkHandoffExclusionPolicy::message(*excluded));
            continue;
        }
        ResolvedBulkHandoffRow result;
        // The presence of a key id alone chooses the action: without one the row is a create and
        // the field must be absent, with one it is a replace and the field must be present.
        if (!row.replaceKeyId) {
            if (field.present) {
                reject("already-present", "Field " + field.key + " is already present; supply its current key identity to replace it");
                continue;
            }
            // Looks at the schema only, not at the plan's other rows. If A and B are both required
            // and absent, a plan that creates both has both rows refused, because each row is
            // delivered on its own.
            if (const auto others = otherRequiredAbsent(schema->second, field.id); !others.empty()) {
                reject("create-blocked-by-required-set",
                       "Creating " + field.key + " needs one transaction that also supplies " + row.project +
                           "'s other required absent field(s) (" + joined(others) +
                           "), which the per-row bulk lane deliberately does not do. Declare the field optional in the service "
                           "manifest, or use `vantle request` for the required set.");
                continue;
            }
            result.action = BulkHandoffRowAction::create;
        } else {
            if (!field.present) {
                reject("absent-field", "Field " + field.key + " is absent; drop the key identity to create it");
                continue;
            }
            result.action = BulkHandoffRowAction::replace;
            // Carried into the plan as given; nothing here compares it with the key currently
            // held.
            result.expectedKeyId = row.replaceKeyId;
        }
        result.rowId = rowId;
        // Namespace, id and key come from the schema, so the plan holds the declared spelling even
        // if the row used lower case.
        result.project = row.project;
        result.namespace_ = field.namespaceName;
        result.fieldId = field.id;
        result.key = field.key;
        result.effect = row.consumerReadPath == BulkHandoffConsumerReadPath::governed ? BulkHandoffRowEffect::inEffect
                                                                                      : BulkHandoffRowEffect::deliveredNotInEffect;
        result.destinationId = destinationId;
        resolved.push_back(std::move(result));
    }
    // One rejection discards the rows that did resolve.
    if (!outcome.rejections.empty()) return outcome;

    // The acceptance time is cut down to whole seconds: 12:00:05.9 becomes 12:00:05.
    ResolvedBulkHandoffPlan built(outcome.digest, std::chrono::floor<std::chrono::seconds>(now), plan.dryRun, plan.reason, plan.requester,
                                  std::move(resolved), plan.origin);
    try {
        built.validate();
    } catch (const std::exception& error) {
        outcome.rejections.push_back(BulkHandoffRejection::make(std::nullopt, std::nullopt, std::nullopt, "invalid-resolved-plan",
                                                                ProjectKeyText::prefix(error.what(), 300)));
        return outcome;
    }
    // Reached only with no rejections, which keeps the plan and the rejection list mutually
    // exclusive.
    outcome.plan = std::move(built);
    return outcome;
}

std::vector<BulkHandoffPlanResolver::Drift> BulkHandoffPlanResolver::drift(const ResolvedBulkHandoffPlan& plan,
                                                                           const std::vector<std::string>& rowIds) const {
    // Repeated ids collapse, and ids the plan does not hold select nothing.
    const std::set<std::string> wanted(rowIds.begin(), rowIds.end());
    std::vector<const ResolvedBulkHandoffRow*> selected;
    for (const auto& row : plan.rows) {
        if (wanted.contains(row.rowId)) selected.push_back(&row);
    }
    // Returns before any schema is fetched.
    if (selected.empty()) return {};

    std::set<std::string> projectSet;
    for (const auto* row : selected) projectSet.insert(row->project);
    std::map<std::string, SecretSchema> schemas;
    for (const auto& project : projectSet) {
        SecretSchema schema = schemaProvider_(project);
        // Throws instead of reporting drift, so no partial list is returned.
        if (!fitsProject(schema, project))
            throw TollhouseClientError::invalidResponse(
                "Tollhouse returned a schema for the wrong project or plane while re-checking the bulk plan");
        schemas.emplace(project, std::move(schema));
    }

    std::vector<Drift> drifts;
    for (const auto* row : selected) {
        const SecretSchema& schema = schemas.at(row->project);
        // Looked up by the stored id, so a field that keeps its key under a new id counts as no
        // longer declared.
        const auto found =
            std::find_if(schema.fields.begin(), schema.fields.end(), [&](const SecretField& f) { return f.id == row->fieldId; });
        // The first test that applies supplies the row's only message; the order runs from the
        // field's identity to its management and then its presence.
        std::optional<std::string> message;
        if (found == schema.fields.end()) {
            message = row->key + " is no longer declared in " + row->project + "'s live schema";
        } else if (found->namespaceName != row->namespace_ || found->key != row->key) {
            message = row->key + " moved namespace since the plan was accepted";
        } else if (found->management == SecretManagement::infraRotation) {
            message = row->key + " is now managed by infra-rotation";
        } else if (row->action == BulkHandoffRowAction::replace) {
            if (!found->present) message = row->key + " is now absent; a replacement cannot compare against a missing value";
        } else if (found->present) {
            message = row->key + " became present since the plan was accepted; intake is create-only";
        } else if (const auto others = otherRequiredAbsent(schema, row->fieldId); !others.empty()) {
            message = row->key + " now has other required absent field(s) (" + joined(others) + "), so a one-row create cannot land";
        }
        // Rows without a message are left out, so an empty result means that no selected row
        // drifted.
        if (message) drifts.push_back({row->rowId, std::move(*message)});
    }
    return drifts;
}

}  // namespace vantle
