// Resolving a minted value against the live schema and local custody: each refusal is the
// sentence the agent reads, and a resolution names every place the value goes.

#include "Vantle/Requests/CredentialPlanResolver.h"
#include "Vantle/Requests/GeneratedSecretResolver.h"
#include "Vantle/Requests/RequestsError.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vantle;
using D = GeneratedSecretDestination;
using std::chrono::seconds;

namespace {

// Checks how GeneratedSecretResolver and CredentialPlanResolver turn a request into placements, or
// refuse it with an exact sentence. Both take plain values: the request, the live schemas, what is
// authorized or stored on this computer, and for a whole request the time, so no tool or store is
// needed. The helpers build those values around the fixed time kNow, and refusal() turns a thrown
// error into its sentence. Refusals are laid out as tables; successes check the order of
// placements, the bound key id, the policy and the prompt lines.
const BridgeDate kNow = BridgeDate(seconds(1'780'000'000));

// The id is host:app:<key> whichever project's schema the field goes into, so two fields with one
// key need an id set by hand. A field can be present without a key id, a state that one of the
// refusals depends on.
SecretField field(const std::string& key, bool present = false, std::optional<std::string> keyId = std::nullopt) {
    SecretField f;
    f.id = "host:app:" + key;
    f.key = key;
    f.keyId = std::move(keyId);
    f.namespaceName = "app";
    f.plane = "host";
    f.present = present;
    return f;
}

SecretSchema schemaOf(const std::string& project, std::vector<SecretField> fields) {
    return SecretSchema{std::move(fields), "live", "host", project, 1};
}

// The request itself belongs to payments and runs out 900 s after kNow. A destination names its
// own project, so a ledger destination makes a request that reaches across projects. expectedKeyId
// is the key identity the request was bound to.
AgentSecretRequest generated(std::vector<D> destinations, bool rotate = false, std::optional<std::string> policy = std::nullopt,
                             std::optional<std::string> expectedKeyId = std::nullopt) {
    return AgentSecretRequest("00000000-0000-4000-8000-000000000001", kNow, std::move(expectedKeyId), kNow + seconds(900),
                              AgentRequestKind::generatedSecret, "payments", {"API_TOKEN"}, "rotate the token", "Claude", std::nullopt,
                              GeneratedSecretPlan{std::move(policy), std::move(destinations), rotate});
}

// Returns the sentence of the error that body throws, or an empty string when it throws nothing,
// so a resolution that wrongly succeeds fails against its expected sentence. Both error types must
// carry the case invalid; another exception passes through and fails the test.
std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const RequestsError& error) {
        EXPECT_EQ(error.kind(), RequestsError::Case::invalid);
        return error.what();
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.kind(), CredentialError::Case::invalid);
        return error.what();
    }
    return "";
}

}  // namespace

// Sentences must match in full, so the table also pins which check speaks first. ROTATED is both
// absent and managed by infra-rotation; asked to rotate it, the resolver must answer with the
// management and not with the absence.
TEST(GeneratedSecretResolver, RefusesWithTheSentenceOfEachSituation) {
    SecretField token = field("API_TOKEN");
    SecretField stored = field("DB_URL", true, "0123456789ab");
    // Present but without a key id: a rotation has nothing to compare and swap against, so it gets
    // the sentence for an absent field.
    SecretField storedWithoutId = field("SESSION", true);
    SecretField rotated = field("ROTATED");
    rotated.management = SecretManagement::infraRotation;
    // The twins share a key and differ in id, so a lookup by key cannot choose. Their case asks
    // for "twin": the match ignores the lower case, while the sentence repeats the key as it was
    // asked.
    SecretField twinA = field("TWIN");
    SecretField twinB = field("TWIN");
    twinB.id = "host:other:TWIN";
    // READ_A and READ_B both give worker the variable TOKEN, so that pair has two sources; api
    // reads TOKEN from neither, which serves the case of no source.
    SecretField readA = field("READ_A");
    readA.services = {"worker"};
    readA.envKeys = {"TOKEN"};
    SecretField readB = field("READ_B");
    readB.services = {"worker"};
    readB.envKeys = {"TOKEN"};
    const SecretSchema live = schemaOf("payments", {token, stored, storedWithoutId, rotated, twinA, twinB, readA, readB});
    // ledger is left out on purpose for the custody case, which is refused on this set alone and
    // passes no schema.
    const std::set<std::string> authorized{"payments", "demo"};

    struct Case {
        const char* situation;
        AgentSecretRequest request;
        // Empty when no live schema could be had. Custody and operator credentials reach their
        // verdict without one; a production destination is refused for the lack of it.
        std::optional<SecretSchema> schema;
        std::string sentence;
    };
    // Keeps its generation plan and a valid destination and changes just the kind, so the kind
    // alone causes the refusal.
    AgentSecretRequest otherKind = generated({D::custody("payments", "API_TOKEN")});
    otherKind.kind = AgentRequestKind::secretIntake;
    const Case cases[] = {
        {"another kind of request", otherKind, live, "The active request does not carry a generation plan"},
        {"custody of a project not authorized", generated({D::custody("ledger", "API_TOKEN")}), std::nullopt,
         "The ledger project is not authorized for project keys; run `vantle keys authorize ledger` first"},
        {"production of another project, which declares the field", generated({D::production("ledger", "API_TOKEN")}),
         schemaOf("ledger", {token}), "A production destination must name the request's own project (payments)"},
        {"production without a schema", generated({D::production("payments", "API_TOKEN")}), std::nullopt,
         "The live production schema was not available"},
        {"service without a schema", generated({D::productionService("worker", "TOKEN")}), std::nullopt,
         "The live production schema was not available"},
        {"undeclared field", generated({D::production("payments", "MISSING")}), live,
         "Field MISSING is not declared for payments. Production fields come from the Tollhouse service manifests, not from this "
         "app: add it under [env.secrets] in tollhouse/services/<service>/service.toml, confirm with `tollhouse app secrets catalog "
         "--json`, then re-run this request."},
        {"two fields with the same key", generated({D::production("payments", "twin")}), live,
         "Field twin is ambiguous; use its exact field ID"},
        {"service that reads the key nowhere", generated({D::productionService("api", "TOKEN")}), live,
         "No production secret in this project is read by api as TOKEN"},
        {"service that reads the key from two fields", generated({D::productionService("worker", "TOKEN")}), live,
         "worker reads TOKEN from more than one declared secret; name the field with tollhouse:<project>:<FIELD>"},
        {"infra-rotation field, even with rotate", generated({D::production("payments", "ROTATED")}, true), live,
         "Field ROTATED is managed by infra-rotation and is not generated here"},
        {"present field without rotate", generated({D::production("payments", "DB_URL")}), live,
         "Field DB_URL is already present. Add --rotate to replace it, which compare-and-swaps against its current key identity."},
        {"rotate of an absent field", generated({D::production("payments", "API_TOKEN")}, true), live,
         "Field API_TOKEN is absent, so there is nothing to rotate; drop --rotate to create it"},
        {"rotate of a present field without a key id", generated({D::production("payments", "SESSION")}, true), live,
         "Field SESSION is absent, so there is nothing to rotate; drop --rotate to create it"},
        {"expected key id that moved on", generated({D::production("payments", "DB_URL")}, false, std::nullopt, "aaaaaaaaaaaa"), live,
         "Field DB_URL now has key identity 0123456789ab, not the aaaaaaaaaaaa this request bound; re-read the schema and retry"},
        {"expected key id of an absent field", generated({D::production("payments", "API_TOKEN")}, false, std::nullopt, "aaaaaaaaaaaa"),
         live, "Field API_TOKEN is absent; a key identity cannot be replaced"},
        {"operator credential", generated({D::operatorCredential("cloudflare-api-token")}), std::nullopt,
         "cloudflare-api-token is issued by its provider and cannot be minted here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal([&] { (void)GeneratedSecretResolver::resolve(c.request, c.schema, authorized, kNow); }), c.sentence)
            << c.situation;
    }
}

// Covers what each way of resolving binds. Creating binds no key id; rotating, or passing an
// expected id that matches, binds the live one; custody alone binds none.
TEST(GeneratedSecretResolver, ResolvesPlacementsInOrderWithTheirPromptLines) {
    SecretField token = field("API_TOKEN");
    SecretField stored = field("DB_URL", true, "0123456789ab");
    // web reads DB_URL under the name DATABASE_URL, so a service destination must find the field
    // by service and variable, not by its own key.
    stored.services = {"web"};
    stored.envKeys = {"DATABASE_URL"};
    const SecretSchema live = schemaOf("payments", {token, stored});
    const std::set<std::string> authorized{"demo", "payments"};

    // Production declared first still comes after custody; a custody destination may name
    // another authorized project; the id matches exactly and the key through upper case.
    const auto create = GeneratedSecretResolver::resolve(
        generated({D::production("payments", "api_token"), D::custody("demo", "API_TOKEN")}), live, authorized, kNow);
    // Must stop the test on failure, since the checks below index both placements.
    ASSERT_EQ(create.placements.size(), 2u);
    EXPECT_TRUE(create.placements[0].custody());
    ASSERT_TRUE(create.placements[1].production());
    // Asked for as api_token; the id proves which declared field was matched.
    EXPECT_EQ(create.placements[1].production()->field.id, "host:app:API_TOKEN");
    // A created value replaces nothing, so neither the placement nor the resolution as a whole
    // carries a key id.
    EXPECT_FALSE(create.placements[1].production()->expectedKeyId);
    EXPECT_FALSE(create.supersededKeyId);
    // Neither the request nor the field names a policy or a generation, which leaves the default.
    EXPECT_EQ(create.policy.name, "machine-credential");
    EXPECT_EQ(create.promptDescription(), (std::vector<std::string>{"This computer only \u00B7 demo", "Production \u00B7 app"}));

    // Rotation binds the live key id; the host takes no part in the match but shows in the line.
    const auto rotate = GeneratedSecretResolver::resolve(generated({D::productionServiceOnHost("edge-1", "web", "DATABASE_URL")}, true),
                                                         live, authorized, kNow);
    EXPECT_EQ(rotate.supersededKeyId, "0123456789ab");
    EXPECT_EQ(rotate.promptDescription(), (std::vector<std::string>{"Production \u00B7 web on edge-1 \u2014 replaces the current value"}));
    // rotate is false here. An expected key id equal to the live one is enough to allow the
    // replacement, and the prompt line announces it just as it does for a rotation.
    const auto service = GeneratedSecretResolver::resolve(
        generated({D::productionService("web", "DATABASE_URL")}, false, std::nullopt, "0123456789ab"), live, authorized, kNow);
    EXPECT_EQ(service.promptDescription(), (std::vector<std::string>{"Production \u00B7 web \u2014 replaces the current value"}));

    // Custody only: no schema needed, the declared policy or the default, nothing superseded.
    const auto local = GeneratedSecretResolver::resolve(generated({D::custody("payments", "API_TOKEN")}, false, "hex-key"), std::nullopt,
                                                        authorized, kNow);
    // With no production field to compare shapes with, the declared policy stands as it is.
    EXPECT_EQ(local.policy.name, "hex-key");
    EXPECT_FALSE(local.supersededKeyId);

    // An expired request still resolves: the intake ends it as expired on its own tick.
    EXPECT_NO_THROW(
        GeneratedSecretResolver::resolve(generated({D::custody("payments", "API_TOKEN")}), std::nullopt, authorized, kNow + seconds(3600)));
}

// A declared policy alone is taken by name, and a field's generation alone picks the policy, as
// hex32 gives hex-key. With both, the shapes must agree in length and alphabet, and the declared
// name is kept: api-token stays api-token for a base64url-48 field, while machine-credential is
// refused there.
TEST(GeneratedSecretResolver, ChoosesThePolicyByTheRulesOfTheFieldsDeclaredGeneration) {
    auto withGeneration = [](std::optional<SecretGeneration> generation) {
        SecretField f = field("API_TOKEN");
        f.generation = generation;
        return f;
    };
    struct Case {
        const char* situation;
        std::optional<std::string> declared;
        std::optional<SecretGeneration> generation;
        // When false, resolvePolicy() gets a null pointer in place of a field, as for a request
        // that does not touch production.
        bool productionField;
        // Empty in a case that must be refused. Each case fills either this or refusal, and the
        // checks below use that to catch the wrong outcome.
        std::string policy;   // expected name on success
        std::string refusal;  // or the expected sentence
    };
    const Case cases[] = {
        {"nothing declared anywhere", std::nullopt, std::nullopt, false, "machine-credential", ""},
        {"field declares a generation", std::nullopt, SecretGeneration::hex32, true, "hex-key", ""},
        {"declared policy without a field", "api-token", std::nullopt, false, "api-token", ""},
        {"declared policy of the field's shape keeps its own name", "api-token", SecretGeneration::base64url48, true, "api-token", ""},
        {"declared policy of another length", "machine-credential", SecretGeneration::base64url48, true, "",
         "The production field declares generation 'base64url-48'; the requested 'machine-credential' policy would produce a different "
         "shape"},
        {"declared policy of another alphabet", "hex-key", SecretGeneration::base64url32, true, "",
         "The production field declares generation 'base64url-32'; the requested 'hex-key' policy would produce a different shape"},
        {"unknown declared policy", "nonesuch", SecretGeneration::hex32, true, "", "Unknown generation policy 'nonesuch'."},
    };
    for (const Case& c : cases) {
        const SecretField f = withGeneration(c.generation);
        try {
            const auto policy = GeneratedSecretResolver::resolvePolicy(c.declared, c.productionField ? &f : nullptr);
            EXPECT_EQ(policy.name, c.policy) << c.situation;
            // Reached when nothing was thrown, so a case that expected a sentence fails here.
            EXPECT_TRUE(c.refusal.empty()) << c.situation;
        } catch (const Error& error) {
            EXPECT_TRUE((dynamic_cast<const RequestsError*>(&error) || dynamic_cast<const CredentialError*>(&error))) << error.what();
            // rfind with position 0 tests for a prefix, so the message may go on after the
            // expected sentence. An empty refusal would match any message, which is why the next
            // line also demands that one was expected.
            EXPECT_EQ(std::string(error.what()).rfind(c.refusal, 0), 0u) << c.situation << ": " << error.what();
            EXPECT_FALSE(c.refusal.empty()) << c.situation;
        }
    }
}

// ---- Credential plans ---------------------------------------------------------------------------

namespace {

// The rows carry the keys, so the request's own list of them is empty and it has no generation
// plan. The request belongs to api, but its rows may name other projects.
AgentSecretRequest planRequest(std::vector<CredentialPlanRow> rows) {
    return AgentSecretRequest("00000000-0000-4000-8000-000000000002", kNow, std::nullopt, kNow + seconds(900),
                              AgentRequestKind::credentialPlan, "api", {}, "rotate", "Claude", std::nullopt, std::nullopt,
                              CredentialPlan("rotate", "Claude", std::move(rows), std::nullopt));
}

// Without a policy the choice is left to the resolver.
CredentialPlanRow row(std::string id, CredentialOperation op, std::vector<D> destinations,
                      std::optional<std::string> policy = std::nullopt) {
    return CredentialPlanRow{std::move(id), op, std::move(policy), std::move(destinations)};
}

}  // namespace

// Each sentence in the table opens with the row's id, so the agent can tell which row of a plan to
// change. Custody and operator rows are judged against the inventory, production rows against the
// schemas; resolve() itself is used for the two checks that concern a whole plan.
TEST(CredentialPlanResolver, RefusesRowsWithSentencesThatNameTheRow) {
    using Op = CredentialOperation;
    SecretField created = field("NEW_TOKEN");
    SecretField stored = field("OLD_TOKEN", true, "0123456789ab");
    // Present and with a key id, so nothing but its management stands in the way of a rotation.
    SecretField rotated = field("ROTATED", true, "0123456789ab");
    rotated.management = SecretManagement::infraRotation;
    // The same reader goes into both schemas. Each of them alone has one match for worker reading
    // SHARED, but a plan looks through all its schemas, finds two and must refuse.
    SecretField apiReader = field("API_READ");
    apiReader.services = {"worker"};
    apiReader.envKeys = {"SHARED"};
    SecretField webReader = apiReader;
    webReader.id = "host:web:API_READ";
    const std::map<std::string, SecretSchema> schemas{{"api", schemaOf("api", {created, stored, rotated, apiReader})},
                                                      {"web", schemaOf("web", {webReader})}};
    // In order: the authorized projects, the stored project keys as project:<project>:<KEY>, and
    // the stored operator credentials. ledger is not authorized, and cloudflare-api-token is not
    // stored, which their cases need.
    const LocalCustodyInventory inventory{{"demo"}, {"project:demo:STORED"}, {"github-operator-token"}};

    struct Case {
        const char* situation;
        CredentialPlanRow row;
        std::string sentence;
    };
    const Case cases[] = {
        {"custody of an unauthorized project", row("r1", Op::generate, {D::custody("ledger", "K")}),
         "Row r1: the ledger project is not authorized for project keys; run `vantle keys authorize ledger` first"},
        {"generate of a stored key", row("r2", Op::generate, {D::custody("demo", "STORED")}),
         "Row r2: demo/STORED already exists. Use rotate to replace it, or retire to remove it."},
        {"rotate of a missing key", row("r3", Op::rotate, {D::custody("demo", "MISSING")}),
         "Row r3: demo/MISSING is not stored on this computer"},
        {"retire of a missing key", row("r4", Op::retire, {D::custody("demo", "MISSING")}),
         "Row r4: demo/MISSING is not stored on this computer"},
        {"generate of an operator credential", row("r5", Op::generate, {D::operatorCredential("github-operator-token")}),
         "Row r5: github-operator-token is issued by its provider and cannot be minted here"},
        {"rotate of an operator credential", row("r5b", Op::rotate, {D::operatorCredential("github-operator-token")}),
         "Row r5b: github-operator-token is issued by its provider and cannot be minted here"},
        {"retire of an operator credential not stored", row("r6", Op::retire, {D::operatorCredential("cloudflare-api-token")}),
         "Row r6: the cloudflare-api-token operator credential is not stored on this computer"},
        {"production of a project without a schema", row("r7", Op::generate, {D::production("ledger", "NEW_TOKEN")}),
         "Row r7: no live production schema for ledger"},
        {"generate of a present field", row("r8", Op::generate, {D::production("api", "OLD_TOKEN")}),
         "Row r8: OLD_TOKEN is already present. Use rotate to replace it, which compare-and-swaps against its current key identity."},
        {"rotate of an absent field", row("r9", Op::rotate, {D::production("api", "NEW_TOKEN")}),
         "Row r9: NEW_TOKEN is absent, so there is nothing to rotate"},
        {"retire in production", row("r10", Op::retire, {D::production("api", "OLD_TOKEN")}),
         "Row r10: Tollhouse is the only production secret authority"},
        {"infra-rotation field", row("r11", Op::rotate, {D::production("api", "ROTATED")}),
         "Row r11: ROTATED is managed by infra-rotation and is not generated here"},
        {"service read in two projects", row("r12", Op::generate, {D::productionService("worker", "SHARED")}),
         "Row r12: worker reading SHARED did not resolve to exactly one production secret. Name the field with "
         "tollhouse:<project>:<FIELD>."},
        {"service read nowhere", row("r13", Op::generate, {D::productionService("nobody", "SHARED")}),
         "Row r13: nobody reading SHARED did not resolve to exactly one production secret. Name the field with "
         "tollhouse:<project>:<FIELD>."},
        {"host-bound service", row("r14", Op::generate, {D::productionServiceOnHost("edge", "worker", "SHARED")}),
         "Row r14: host-bound worker/SHARED placement is supported only by a single generated request"},
    };
    // Row by row: the plan's own validation already refuses some of these shapes as a whole.
    for (const Case& c : cases) {
        EXPECT_EQ(refusal([&] { (void)CredentialPlanResolver::resolveRow(c.row, schemas, inventory); }), c.sentence) << c.situation;
    }
    // An operator credential outside the catalog fails with the catalog's own sentence.
    EXPECT_NE(refusal([&] {
                  (void)CredentialPlanResolver::resolveRow(row("r", Op::retire, {D::operatorCredential("nonesuch")}), schemas, inventory);
              }),
              "");
    // The first failing row stops the plan: nothing of the rows before it is returned.
    EXPECT_EQ(refusal([&] {
                  (void)CredentialPlanResolver::resolve(planRequest({row("ok", Op::generate, {D::custody("demo", "NEW")}),
                                                                     row("bad", Op::rotate, {D::custody("demo", "GONE")})}),
                                                        schemas, inventory, kNow);
              }),
              "Row bad: demo/GONE is not stored on this computer");
    // Built as a plan and then given another kind, so the plan is there and the kind alone is
    // refused.
    AgentSecretRequest generatedKind = planRequest({row("ok", Op::generate, {D::custody("demo", "NEW")})});
    generatedKind.kind = AgentRequestKind::generatedSecret;
    EXPECT_EQ(refusal([&] { (void)CredentialPlanResolver::resolve(generatedKind, schemas, inventory, kNow); }),
              "The active request does not carry a credential plan");
}

// Resolves two plans: one that stays on this computer and is given no schemas at all, and one
// whose rows write production fields of two projects.
TEST(CredentialPlanResolver, ResolvesEveryRowAndTellsWhetherProductionIsTouched) {
    using Op = CredentialOperation;
    SecretField created = field("NEW_TOKEN");
    SecretField stored = field("OLD_TOKEN", true, "0123456789ab");
    // Declared in web alone, so edge reading TOKEN has a single match across the schemas and the
    // destination needs no project.
    SecretField webField = field("WEB_TOKEN");
    webField.services = {"edge"};
    webField.envKeys = {"TOKEN"};
    const std::map<std::string, SecretSchema> schemas{{"api", schemaOf("api", {created, stored})}, {"web", schemaOf("web", {webField})}};
    // STORED and OLD are here because rotate and retire need a stored key; NEW is missing because
    // generate needs a free name.
    const LocalCustodyInventory inventory{{"demo"}, {"project:demo:STORED", "project:demo:OLD"}, {"github-operator-token"}};

    const auto local = CredentialPlanResolver::resolve(
        planRequest({row("a", Op::generate, {D::custody("demo", "NEW")}, "api-token"), row("b", Op::rotate, {D::custody("demo", "STORED")}),
                     row("c", Op::retire, {D::custody("demo", "OLD")}),
                     row("d", Op::retire, {D::operatorCredential("github-operator-token")})}),
        {}, inventory, kNow);
    // Must stop the test on failure, since the checks below index all four rows.
    ASSERT_EQ(local.rows.size(), 4u);
    EXPECT_FALSE(local.touchesProduction());
    EXPECT_EQ(local.rows[0].policy->name, "api-token");
    // A rotated key with no declared policy gets the default, as a generated one would.
    EXPECT_EQ(local.rows[1].policy->name, "machine-credential");
    EXPECT_FALSE(local.rows[2].policy);
    EXPECT_FALSE(CredentialPlanResolver::resolveRow(row("c", Op::retire, {D::custody("demo", "OLD")}, "hex-key"), {}, inventory).policy)
        << "a retire row mints nothing, even when it names a policy";
    EXPECT_EQ(local.rows[3].promptDescription(), (std::vector<std::string>{"This computer only \u00B7 github-operator-token"}));

    // A row may write another project's production field when its schema was fetched; rotation
    // binds the live key id; a service read in exactly one schema resolves.
    const auto remote = CredentialPlanResolver::resolve(planRequest({row("r", Op::rotate, {D::production("api", "OLD_TOKEN")}),
                                                                     row("w", Op::generate, {D::productionService("edge", "TOKEN")})}),
                                                        schemas, inventory, kNow);
    EXPECT_TRUE(remote.touchesProduction());
    // One live key id appears twice: on the row as the value being replaced, and on the placement
    // as the identity the write is compared against.
    EXPECT_EQ(remote.rows[0].supersededKeyId, "0123456789ab");
    EXPECT_EQ(remote.rows[0].placements[0].production()->expectedKeyId, "0123456789ab");
    EXPECT_EQ(remote.rows[1].placements[0].production()->field.id, "host:app:WEB_TOKEN");

    // The second row lands in web, but its destination names just a service and a variable, so the
    // set holds the project of the first row alone.
    EXPECT_EQ(CredentialPlanResolver::productionProjects(*remote.request.credentialPlan), (std::set<std::string>{"api"}))
        << "service destinations add no project";
}
