/*
 * Checks how BulkHandoffPlanResolver turns a plan request into a resolved plan or a list of
 * rejections, and how drift later compares an accepted plan with the live schema. Schemas come
 * from FakeProduction, whose provider also logs each fetch, so the tests can tell what was decided
 * and which projects were asked. Requests are built as JSON text and parsed, and no network is
 * involved. The resolver keeps a pointer to the FakeProduction it came from, which must therefore
 * outlive it.
 */
#include "Vantle/Bulk/BulkHandoffPlanResolver.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "VantleBulkProtocol/BulkFixtures.h"
#include "VantleCredentialProofs/Plans/SecretFieldRemediation.h"
#include "VantlePlatform/Base/Bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace vantle {
namespace {

using testing::governedRow;
using testing::kBulkNow;
using testing::planDocument;

// The defaults describe an optional field that intake may write, so a test spells out only what
// differs. An absent field that is not optional blocks the creation of other fields in its
// project, which is why optional defaults to true.
SecretField field(std::string project, std::string key, bool present, bool optional = true,
                  SecretManagement management = SecretManagement::intake) {
    SecretField f;
    f.id = "host:" + project + ":" + key;
    f.key = key;
    f.namespaceName = project;
    f.plane = "host";
    f.present = present;
    f.optional = optional;
    f.management = management;
    return f;
}

// Plane "host" and version 1 are what the resolver accepts; the tests for refused schemas change
// one of them afterwards.
SecretSchema schema(std::string project, std::vector<SecretField> fields) {
    SecretSchema s;
    s.project = std::move(project);
    s.plane = "host";
    s.version = 1;
    s.fields = std::move(fields);
    return s;
}

// A provider over fixed schemas that records every fetch; a project named "down" fails.
struct FakeProduction {
    std::map<std::string, SecretSchema> schemas;
    std::vector<std::string> fetched;
    BulkHandoffPlanResolver resolver() {
        return BulkHandoffPlanResolver([this](const std::string& project) {
            // Logged before the failure below, so a fetch that throws is counted as well.
            fetched.push_back(project);
            if (project == "down") throw std::runtime_error("tollhouse is not reachable");
            // A project without a schema throws here instead of yielding an empty schema, which
            // shows up a mistake in a test's setup.
            return schemas.at(project);
        });
    }
};

BulkHandoffPlanRequest parsed(const std::string& text) { return BulkHandoffPlanRequest::parse(bytesOf(text)); }

// Naming the current key identity is what makes a row a replacement; without it the row asks for a
// creation.
std::string replaceRow(std::string_view project, std::string_view field, std::string_view keyId = "0123456789ab") {
    return R"({"project":")" + std::string(project) + R"(","field":")" + std::string(field) + R"(","replaceKeyId":")" + std::string(keyId) +
           R"(","consumerReadPath":"governed"})";
}

// In billing, Z_KEY and A_KEY are absent and required, so no other absent field there can be
// created alone. They are listed out of alphabetical order so that the message naming "A_KEY,
// Z_KEY" proves the sorting. Both mail fields are optional, so either can be created by itself.
FakeProduction billingAndMail() {
    FakeProduction production;
    production.schemas.emplace("billing",
                               schema("billing", {field("billing", "API_KEY", false), field("billing", "WEBHOOK_SECRET", true),
                                                  field("billing", "SIGNING_SEED", true, true, SecretManagement::infraRotation),
                                                  field("billing", "Z_KEY", false, false), field("billing", "A_KEY", false, false)}));
    production.schemas.emplace("mail", schema("mail", {field("mail", "RESEND_KEY", false), field("mail", "SMTP_PASSWORD", false)}));
    return production;
}

TEST(BulkHandoffPlanResolver, AcceptsAPlanAndBindsEveryRowToItsLiveField) {
    FakeProduction production = billingAndMail();
    // The rows name their fields by full id and by key in lower case, and both forms must end at
    // the declared field. Mail comes first and appears twice, yet the fetch log below reads
    // billing, then mail.
    auto request = parsed(
        planDocument({governedRow("mail", "host:mail:SMTP_PASSWORD"), replaceRow("billing", "webhook_secret"),
                      R"({"project":"mail","field":"resend_key","consumerReadPath":"app-settings","acknowledgeNotInEffect":true})"}));
    // The extra 700 milliseconds must not reach the plan, whose creation time is checked to be
    // kBulkNow itself.
    const auto outcome = production.resolver().resolve(request, kBulkNow + std::chrono::milliseconds(700));
    ASSERT_TRUE(outcome.rejections.empty()) << outcome.rejections.front().message;
    ASSERT_TRUE(outcome.plan);
    EXPECT_EQ(production.fetched, (std::vector<std::string>{"billing", "mail"}));  // once each, ascending
    EXPECT_EQ(outcome.digest, request.digest());
    EXPECT_EQ(outcome.plan->createdAt, kBulkNow);  // to the second
    const auto& rows = outcome.plan->rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].rowId, "row-001");
    EXPECT_EQ(rows[0].fieldId, "host:mail:SMTP_PASSWORD");
    EXPECT_EQ(rows[0].action, BulkHandoffRowAction::create);
    EXPECT_FALSE(rows[0].expectedKeyId);
    EXPECT_EQ(rows[1].key, "WEBHOOK_SECRET");
    EXPECT_EQ(rows[1].action, BulkHandoffRowAction::replace);
    EXPECT_EQ(rows[1].expectedKeyId, "0123456789ab");
    EXPECT_EQ(rows[1].effect, BulkHandoffRowEffect::inEffect);
    EXPECT_EQ(rows[2].effect, BulkHandoffRowEffect::deliveredNotInEffect);
    EXPECT_EQ(rows[2].destinationId, "tollhouse-cairnhold-intake");
}

TEST(BulkHandoffPlanResolver, GivesEachRowItsVerdict) {
    struct Case {
        std::string row;
        std::string code;
        std::string message;
    };
    // Each row breaks one rule of the billing schema. "billing:API_KEY" is neither a key nor a
    // full id, so it counts as undeclared although API_KEY exists. API_KEY itself is optional and
    // absent, and is blocked only by the two required fields beside it.
    const std::vector<Case> cases = {
        {governedRow("billing", "NOT_THERE"), "unknown-or-ambiguous-field",
         SecretFieldRemediation::undeclaredField("NOT_THERE", "billing")},
        {governedRow("billing", "billing:API_KEY"), "unknown-or-ambiguous-field",
         SecretFieldRemediation::undeclaredField("billing:API_KEY", "billing")},
        {governedRow("billing", "SIGNING_SEED"), "excluded-infra-rotation",
         "Field SIGNING_SEED is managed by infra-rotation. Fields managed by infra-rotation are excluded by construction; they use the "
         "phased infrastructure rotation ceremony, which does not exist yet."},
        {governedRow("billing", "WEBHOOK_SECRET"), "already-present",
         "Field WEBHOOK_SECRET is already present; supply its current key identity to replace it"},
        {governedRow("billing", "API_KEY"), "create-blocked-by-required-set",
         "Creating API_KEY needs one transaction that also supplies billing's other required absent field(s) (A_KEY, Z_KEY), which the "
         "per-row bulk lane deliberately does not do. Declare the field optional in the service manifest, or use `vantle request` for "
         "the required set."},
        {replaceRow("billing", "API_KEY"), "absent-field", "Field API_KEY is absent; drop the key identity to create it"},
    };
    for (const auto& c : cases) {
        FakeProduction production = billingAndMail();
        // A valid mail row goes first, so the verdict has to name row-002, and the missing plan
        // shows that one bad row holds back the good one too.
        const auto outcome = production.resolver().resolve(parsed(planDocument({governedRow("mail", "RESEND_KEY"), c.row})), kBulkNow);
        SCOPED_TRACE(c.row);
        EXPECT_FALSE(outcome.plan);
        ASSERT_EQ(outcome.rejections.size(), 1u);
        EXPECT_EQ(outcome.rejections[0].rowId, "row-002");
        EXPECT_EQ(outcome.rejections[0].project, "billing");
        EXPECT_EQ(outcome.rejections[0].code, c.code);
        EXPECT_EQ(outcome.rejections[0].message, c.message);
    }
}

TEST(BulkHandoffPlanResolver, NamesAmbiguousFieldsAndRepeatedDestinations) {
    FakeProduction production;
    // Two fields share the key API_KEY but have different ids, host:p:API_KEY and host:q:API_KEY,
    // so the bare key cannot pick one.
    production.schemas.emplace("p", schema("p", {field("p", "API_KEY", false), field("q", "API_KEY", false)}));
    auto outcome = production.resolver().resolve(parsed(planDocument({governedRow("p", "API_KEY")})), kBulkNow);
    ASSERT_EQ(outcome.rejections.size(), 1u);
    EXPECT_EQ(outcome.rejections[0].message, "Field API_KEY is unknown or ambiguous in p's live schema");

    // With a single field left, its key and its full id are two spellings of one destination. The
    // repeat shows only after both rows are resolved, so the rejection concerns the plan and
    // carries no row id.
    production.schemas["p"] = schema("p", {field("p", "API_KEY", false)});
    outcome =
        production.resolver().resolve(parsed(planDocument({governedRow("p", "API_KEY"), governedRow("p", "host:p:API_KEY")})), kBulkNow);
    ASSERT_EQ(outcome.rejections.size(), 1u);
    EXPECT_EQ(outcome.rejections[0].code, "invalid-resolved-plan");
    EXPECT_EQ(outcome.rejections[0].message, "The resolved bulk plan repeats a destination field");
    EXPECT_FALSE(outcome.rejections[0].rowId);
}

TEST(BulkHandoffPlanResolver, RefusesProjectsWhoseSchemaCannotBeTrusted) {
    FakeProduction production = billingAndMail();
    SecretSchema wrongPlane = schema("other", {field("other", "K", false)});
    wrongPlane.plane = "app";
    production.schemas.emplace("other", wrongPlane);
    SecretSchema version2 = schema("v2", {field("v2", "K", false)});
    version2.version = 2;
    production.schemas.emplace("v2", version2);
    const auto outcome = production.resolver().resolve(
        parsed(planDocument({governedRow("v2", "K"), governedRow("down", "K"), governedRow("other", "K"), governedRow("mail", "NOPE")})),
        kBulkNow);
    // "down" is fetched first and fails, yet the other three are still asked, so one answer
    // reports the trouble in every project.
    EXPECT_EQ(production.fetched, (std::vector<std::string>{"down", "mail", "other", "v2"}));
    ASSERT_EQ(outcome.rejections.size(), 4u);
    EXPECT_EQ(outcome.rejections[0].code, "schema-unavailable");
    EXPECT_EQ(outcome.rejections[0].message, "The live Tollhouse schema for down could not be refreshed: tollhouse is not reachable");
    EXPECT_FALSE(outcome.rejections[0].rowId);
    EXPECT_EQ(outcome.rejections[1].code, "schema-mismatch");
    EXPECT_EQ(outcome.rejections[1].project, "other");
    EXPECT_EQ(outcome.rejections[2].project, "v2");
    EXPECT_EQ(outcome.rejections[2].message, "Tollhouse returned a schema for the wrong project or plane");
    // Rejections of whole projects come first, in ascending order of project, and those of single
    // rows follow.
    EXPECT_EQ(outcome.rejections[3].rowId, "row-004");  // rows of the refused projects have no rejection of their own
}

TEST(BulkHandoffPlanResolver, StaticRejectionsFetchNothing) {
    FakeProduction production = billingAndMail();
    // These two rows are identical as written, so the repeat is found in the request alone, before
    // a schema is needed.
    const auto outcome = production.resolver().resolve(
        parsed(planDocument({governedRow("billing", "API_KEY"), governedRow("billing", "API_KEY")})), kBulkNow);
    EXPECT_TRUE(production.fetched.empty());
    EXPECT_FALSE(outcome.rejections.empty());
    EXPECT_FALSE(outcome.plan);
}

TEST(BulkHandoffPlanResolver, DryRunResolvesAgainstTheFixtureOnly) {
    const auto outcome = BulkHandoffPlanResolver::dryRun().resolve(
        parsed(planDocument({governedRow("dry-run", "DRY_RUN_CREATE_ALPHA"), replaceRow("dry-run", "DRY_RUN_REPLACE_BETA", "ffffffffffff")},
                            R"(,"dryRun":true)")),
        kBulkNow);
    ASSERT_TRUE(outcome.plan);
    EXPECT_EQ(outcome.plan->rows[0].destinationId, "dry-run-sink");
    EXPECT_EQ(outcome.plan->rows[1].expectedKeyId, "ffffffffffff");
    // This field is already present in the fixture, so the usual rules apply in a dry run as well
    // and a creation is refused.
    const auto refused = BulkHandoffPlanResolver::dryRun().resolve(
        parsed(planDocument({governedRow("dry-run", "DRY_RUN_REPLACE_GAMMA")}, R"(,"dryRun":true)")), kBulkNow);
    ASSERT_EQ(refused.rejections.size(), 1u);
    EXPECT_EQ(refused.rejections[0].code, "already-present");
    // A dry-run resolver has no live schema to compare with, so drift throws instead of reporting
    // that nothing changed.
    EXPECT_THROW((void)BulkHandoffPlanResolver::dryRun().drift(testing::resolvedPlan(1), {"row-001"}), std::exception);
}

TEST(BulkHandoffPlanResolver, DriftNamesWhatChangedForTheRowsStillToDeliver) {
    FakeProduction production;
    production.schemas.emplace("billing", schema("billing", {field("billing", "KEY_00001", false)}));
    ResolvedBulkHandoffPlan plan = testing::resolvedPlan(6);
    const std::vector<std::string> keys{"KEY_00001", "KEY_00002", "KEY_00003", "KEY_00004", "KEY_00005", "KEY_00006"};
    // Ties row n to KEY_0000n, so each change to a field below shows up as the drift of the row
    // with the same number.
    for (std::size_t i = 0; i < plan.rows.size(); ++i) plan.rows[i].fieldId = "host:billing:" + keys[i];
    plan.rows[1].action = BulkHandoffRowAction::replace;
    plan.rows[1].expectedKeyId = "0123456789ab";
    plan.rows[4].action = BulkHandoffRowAction::replace;
    plan.rows[4].expectedKeyId = "0123456789ab";
    // The reference stays good while fields are added, since it names the vector and not its
    // elements. KEY_00006 is left out on purpose, to stand for a field that is no longer declared.
    auto& fields = production.schemas["billing"].fields;
    fields.push_back(field("billing", "KEY_00002", false));    // replace of an absent field
    fields.push_back(field("billing", "KEY_00003", true));     // create of a present field
    fields.push_back(field("elsewhere", "KEY_00004", false));  // namespace moved
    // The helper built the id from "elsewhere". Restoring the planned id lets the lookup succeed,
    // so the namespace is the only difference; otherwise the row would be reported as undeclared.
    fields.back().id = "host:billing:KEY_00004";
    fields.push_back(field("billing", "KEY_00005", true, true, SecretManagement::infraRotation));  // now rotation-managed
    // No row of the plan names this field. It matters because it is required and absent, which
    // blocks the one-row creation of KEY_00001.
    fields.push_back(field("billing", "KEY_00007", false, false));                                 // new required field
    // With no rows left to deliver there is nothing to compare, so not even a fetch is made.
    EXPECT_TRUE(production.resolver().drift(plan, {}).empty());
    EXPECT_TRUE(production.fetched.empty());

    // The ids are out of order, row-001 comes twice and row-99 is not in the plan. The result
    // follows the plan's order, names row-001 once and passes over row-99.
    const auto drifts =
        production.resolver().drift(plan, {"row-006", "row-001", "row-002", "row-003", "row-004", "row-005", "row-001", "row-99"});
    EXPECT_EQ(production.fetched.size(), 1u);
    const std::vector<BulkHandoffPlanResolver::Drift> expected{
        {"row-001", "KEY_00001 now has other required absent field(s) (KEY_00007), so a one-row create cannot land"},
        {"row-002", "KEY_00002 is now absent; a replacement cannot compare against a missing value"},
        {"row-003", "KEY_00003 became present since the plan was accepted; intake is create-only"},
        {"row-004", "KEY_00004 moved namespace since the plan was accepted"},
        {"row-005", "KEY_00005 is now managed by infra-rotation"},
        {"row-006", "KEY_00006 is no longer declared in billing's live schema"},
    };
    EXPECT_EQ(drifts, expected);

    // A schema of the wrong project says nothing about any row, so drift throws instead of listing
    // drifts. An exception of another type would escape the catch and fail the test.
    production.schemas["billing"].project = "other";
    try {
        (void)production.resolver().drift(plan, {"row-001"});
        FAIL() << "a schema of another project was accepted";
    } catch (const TollhouseClientError& error) {
        EXPECT_STREQ(error.what(), "Tollhouse returned a schema for the wrong project or plane while re-checking the bulk plan");
    }
}

}  // namespace
}  // namespace vantle
