#include "BulkFixtures.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleBulkProtocol/BulkHandoffPlan.h"

#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::testing;

namespace {

std::string planRefusal(std::string_view document) {
    try {
        (void)BulkHandoffPlanRequest::parse(bytesOf(document));
    } catch (const BulkProtocolError& error) {
        EXPECT_EQ(error.kind(), BulkProtocolError::Case::invalid);
        return error.message();
    }
    return "(accepted)";
}

std::vector<std::string> codes(const BulkHandoffPlanRequest& plan) {
    std::vector<std::string> found;
    for (const auto& rejection : plan.staticRejections()) found.push_back(rejection.code);
    return found;
}

BulkHandoffPlanRequest parsed(std::string_view document) { return BulkHandoffPlanRequest::parse(bytesOf(document)); }

TEST(BulkPlanDocument, ThePartsExamplesAreAccepted) {
    // A governed create, a replacement with its key identity, a settings-table row acknowledged,
    // and an origin with a member the plan does not know (dropped).
    const std::string document =
        planDocument({governedRow("billing", "stripe:api_key"),
                      R"({"project":"billing","field":"WEBHOOK_SECRET","replaceKeyId":"0123456789ab","consumerReadPath":"governed"})",
                      R"({"project":"mail","field":"RESEND_KEY","consumerReadPath":"app-settings","acknowledgeNotInEffect":true})"},
                     R"(,"origin":{"harness":"codex","model":"gpt-5","note":"dropped"})");
    const BulkHandoffPlanRequest plan = parsed(document);
    EXPECT_TRUE(plan.staticRejections().empty());
    ASSERT_EQ(plan.rows.size(), 3u);
    EXPECT_EQ(plan.rows[0].declaredKeyName(), "API_KEY");
    EXPECT_EQ(plan.rows[1].replaceKeyId, "0123456789ab");
    EXPECT_EQ(plan.rows[2].consumerReadPath, BulkHandoffConsumerReadPath::appSettings);
    EXPECT_EQ(plan.origin->harness, "codex");
    EXPECT_EQ(plan.digest().size(), 71u);

    // A dry run in the reserved project passes its scope check.
    const BulkHandoffPlanRequest dry = parsed(planDocument({governedRow("dry-run", "SAMPLE_KEY")}, R"(,"dryRun":true)"));
    EXPECT_TRUE(dry.staticRejections().empty());
    // An empty rows array parses; the checks then refuse it.
    EXPECT_EQ(codes(parsed(planDocument({}))), std::vector<std::string>{"empty-plan"});
}

TEST(BulkPlanDocument, TheParserRefusesWithTheFirstFailingStepsSentence) {
    std::string large = planDocument({governedRow("billing", "API_KEY")});
    const std::string atLimit =
        large.substr(0, large.size() - 1) + std::string(BulkHandoffPlanRequest::maximumDocumentBytes - large.size(), ' ') + "}";
    ASSERT_EQ(atLimit.size(), BulkHandoffPlanRequest::maximumDocumentBytes);
    EXPECT_EQ(planRefusal(atLimit), "(accepted)");

    const struct {
        std::string document;
        std::string sentence;
    } cases[] = {
        {atLimit + " ", "The bulk plan document is too large"},
        {"{not json", "The bulk plan document is not valid JSON"},
        {R"({"rows":[],"rows":[]})", "The bulk plan document is not valid JSON"},
        {R"([{"Token":"x"}])",
         "The bulk plan declares a value-shaped property 'Token'. It carries destinations and facts only; the app's masked field is the "
         "only ingress."},
        {planDocument({R"({"project":"p","field":"F","consumerReadPath":"governed","value":"x"})"}),
         "The bulk plan declares a value-shaped property 'value'. It carries destinations and facts only; the app's masked field is the "
         "only ingress."},
        {planDocument({}, R"(,"origin":{"secret":"x"})"),
         "The bulk plan declares a value-shaped property 'secret'. It carries destinations and facts only; the app's masked field is the "
         "only ingress."},
        {R"([1,2])", "The bulk plan document must be a JSON object"},
        {R"({})", "The bulk plan document must declare a rows array"},
        {R"({"rows":{}})", "The bulk plan document must declare a rows array"},
        {R"({"zeta":1,"alpha":2,"rows":[]})", "The bulk plan document declares an unknown property 'alpha'"},
        {R"({"zeta":1,"rows":[{"extra":1}]})", "The bulk plan document declares an unknown property 'zeta'"},
        {R"({"z\u0000\u001b[2Jx":1,"rows":[]})", "The bulk plan document declares an unknown property 'z\\u0000\\u001b[2Jx'"},
        {R"({"rows":[1]})", "Every bulk plan row must be a JSON object"},
        {R"({"rows":[{"project":"p","field":"F","consumerReadPath":"governed","note":1}]})",
         "A bulk plan row declares an unknown property 'note'"},
        {R"({"requester":"a","reason":"b","rows":[]})", "The bulk plan is missing the required property 'schemaVersion'"},
        {planDocument({R"({"project":"p","consumerReadPath":"governed"})"}),
         "The bulk plan is missing the required property 'field' at 'rows[0]'"},
        {planDocument({governedRow("p", "A"), R"({"project":"p","field":7,"consumerReadPath":"governed"})"}),
         "'rows[1].field' in the bulk plan must be a JSON string"},
        {planDocument({R"({"project":"p","field":"F","consumerReadPath":"somewhere"})"}),
         "'rows[0].consumerReadPath' in the bulk plan must be one of governed, app-settings or undetermined"},
        {planDocument({}, R"(,"dryRun":"yes")"), "'dryRun' in the bulk plan must be a JSON true/false"},
        {planDocument({}, R"(,"origin":{"model":5})"), "'origin.model' in the bulk plan must be a JSON string"},
    };
    for (const auto& c : cases) EXPECT_EQ(planRefusal(c.document), c.sentence) << c.document.substr(0, 200);
}

TEST(BulkPlanDocument, RefusedPlansTable) {
    std::vector<std::string> tooMany;
    for (std::size_t index = 1; index <= BulkHandoffPlanRequest::maxRows + 1; ++index)
        tooMany.push_back(governedRow("billing", fieldNamed(index)));
    std::vector<std::string> atMost;
    for (std::size_t index = 1; index <= BulkHandoffPlanRequest::maxRows; ++index)
        atMost.push_back(governedRow("billing", fieldNamed(index)));
    EXPECT_TRUE(parsed(planDocument(atMost)).staticRejections().empty());

    const std::string longRequester = std::string(101, 'r');
    const std::string longReason = std::string(501, 'w');
    const std::string longProject = std::string(129, 'p');
    const std::string longField = std::string(257, 'f');
    const struct {
        std::string name;
        std::string document;
        std::vector<std::string> codes;
        std::optional<std::string> rowId;
    } cases[] = {
        {"duplicate row id (same project, field in another case)",
         planDocument({governedRow("billing", "api_key"), governedRow("billing", "API_KEY"), governedRow("mail", "API_KEY")}),
         {"duplicate-row"},
         "row-002"},
        {"value-shaped requester",
         R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"sk_live_4eC39HqLyjWDarjtT1zdp7dc","reason":"r","rows":[)" +
             governedRow("billing", "API_KEY") + "]}",
         {"value-shaped-text"},
         std::nullopt},
        {"value-shaped reason",
         R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"Codex","reason":"use Qx7vT2mB9kLp4RsW8nYc3FhJ6dGz1aE5","rows":[)" +
             governedRow("billing", "API_KEY") + "]}",
         {"value-shaped-text"},
         std::nullopt},
        {"201 rows", planDocument(tooMany), {"too-many-rows"}, std::nullopt},
        {"requester of 101 characters",
         R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":")" + longRequester + R"(","reason":"r","rows":[)" +
             governedRow("billing", "API_KEY") + "]}",
         {"invalid-attribution"},
         std::nullopt},
        {"reason of 501 characters",
         R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"Codex","reason":")" + longReason + R"(","rows":[)" +
             governedRow("billing", "API_KEY") + "]}",
         {"invalid-attribution"},
         std::nullopt},
        {"project of 129 characters", planDocument({governedRow(longProject, "API_KEY")}), {"invalid-project"}, "row-001"},
        {"field of 257 characters", planDocument({governedRow("billing", longField)}), {"invalid-field"}, "row-001"},
        {"key identity of 13 characters",
         planDocument({R"({"project":"billing","field":"API_KEY","replaceKeyId":"0123456789abc","consumerReadPath":"governed"})"}),
         {"invalid-key-identity"},
         "row-001"},
        {"unsupported schema",
         R"({"schemaVersion":"quillmark.bulk-plan.v2","requester":"Codex","reason":"r","rows":[)" + governedRow("billing", "API_KEY") +
             "]}",
         {"unsupported-schema"},
         std::nullopt},
        {"invalid origin",
         planDocument({governedRow("billing", "API_KEY")}, R"(,"origin":{"harness":"has space"})"),
         {"invalid-origin"},
         std::nullopt},
        {"needless acknowledgement",
         planDocument({R"({"project":"billing","field":"API_KEY","consumerReadPath":"governed","acknowledgeNotInEffect":true})"}),
         {"needless-acknowledgement"},
         "row-001"},
        {"settings table not acknowledged",
         planDocument({R"({"project":"billing","field":"API_KEY","consumerReadPath":"app-settings"})"}),
         {"delivered-not-in-effect"},
         "row-001"},
        {"undetermined, acknowledged",
         planDocument({R"({"project":"billing","field":"API_KEY","consumerReadPath":"undetermined","acknowledgeNotInEffect":true})"}),
         {"read-path-undetermined"},
         "row-001"},
        {"reserved project outside a dry run", planDocument({governedRow("dry-run", "API_KEY")}), {"dry-run-scope"}, "row-001"},
        {"dry run outside the reserved project",
         planDocument({governedRow("billing", "API_KEY")}, R"(,"dryRun":true)"),
         {"dry-run-scope"},
         "row-001"},
        {"encryption root",
         planDocument({governedRow("billing", "billing:stripe:secret_encryption_key")}),
         {"excluded-encryption-root"},
         "row-001"},
        {"bootstrap root", planDocument({governedRow("billing", "CAIRNHOLD_TOKEN")}), {"excluded-bootstrap-root"}, "row-001"},
        {"rotation managed", planDocument({governedRow("billing", "OPS_INFRA_SIGNING_SECRET")}), {"excluded-infra-rotation"}, "row-001"},
    };
    for (const auto& c : cases) {
        const BulkHandoffPlanRequest plan = parsed(c.document);
        const auto rejections = plan.staticRejections();
        EXPECT_EQ(codes(plan), c.codes) << c.name;
        if (!rejections.empty()) {
            EXPECT_EQ(rejections.front().rowId, c.rowId) << c.name;
            EXPECT_FALSE(rejections.front().message.empty()) << c.name;
        }
    }
}

TEST(BulkPlanDocument, RowChecksCollectEveryFindingWithTheRowsFacts) {
    const BulkHandoffPlanRequest plan = parsed(
        planDocument({R"({"project":"dry-run","field":"DATABASE_URL","replaceKeyId":"ABCDEF012345","consumerReadPath":"undetermined"})"}));
    const auto rejections = plan.staticRejections();
    ASSERT_EQ(rejections.size(), 4u);
    EXPECT_EQ(rejections[0].code, "invalid-key-identity");
    EXPECT_EQ(rejections[1].message, "Determine which source the consumer reads (grep getSecret(\"<key>\")) before submitting this row");
    EXPECT_EQ(rejections[2].message, "The reserved 'dry-run' project is available only with --dry-run");
    EXPECT_EQ(rejections[3].code, "excluded-bootstrap-root");
    EXPECT_EQ(rejections[3].project, "dry-run");
    EXPECT_EQ(rejections[3].field, "DATABASE_URL");
}

TEST(BulkPlanDocument, TheExclusionPolicy) {
    using BulkHandoffExclusionPolicy::Exclusion;
    const struct {
        std::string_view key;
        std::optional<Exclusion> exclusion;
    } cases[] = {
        {"CAIRNHOLD_TOKEN", Exclusion::cairnholdBootstrapRoot},         {"STAGING_CAIRNHOLD_TOKEN", std::nullopt},
        {"app_database_url", Exclusion::cairnholdBootstrapRoot},        {"MASTER_ENCRYPTION_KEY", Exclusion::masterEncryptionRoot},
        {"X_SETTINGS_ENCRYPTION_KEY", Exclusion::masterEncryptionRoot}, {"INFRA_SIGNING_SECRET_V2", Exclusion::infraRotationManaged},
        {"INFRA_SIGNING_SECRET", Exclusion::infraRotationManaged},      {"STRIPE_API_KEY", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BulkHandoffExclusionPolicy::exclusion(c.key), c.exclusion) << c.key;
    BulkHandoffPlanRow row;
    row.field = ":::";
    EXPECT_EQ(row.declaredKeyName(), ":::");
    row.field = "a:b::";
    EXPECT_EQ(row.declaredKeyName(), "B");
}

TEST(BulkPlanDocument, TheDigestNamesTheDecodedPlan) {
    const BulkHandoffPlanRequest a = parsed(R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"Codex","reason":"a/b","rows":[)"
                                            R"({"project":"p","field":"F","consumerReadPath":"governed"}]})");
    const BulkHandoffPlanRequest b =
        parsed(R"( { "rows" : [ {"consumerReadPath":"governed","acknowledgeNotInEffect":false,"field":"F","project":"p"} ],)"
               R"( "dryRun": false, "reason":"a\/b", "requester":"Codex", "schemaVersion":"quillmark.bulk-plan.v1" } )");
    EXPECT_EQ(a.digest(), b.digest());
    const Bytes bytes = a.canonicalData();
    const std::string canonical(bytes.begin(), bytes.end());
    EXPECT_EQ(canonical, R"({"dryRun":false,"reason":"a\/b","requester":"Codex","rows":[{"acknowledgeNotInEffect":false,)"
                         R"("consumerReadPath":"governed","field":"F","project":"p"}],"schemaVersion":"quillmark.bulk-plan.v1"})");

    const std::string stem(64, 'c');
    EXPECT_EQ(BulkHandoffPlanRequest::digestStem("sha256:" + stem), stem);
    for (const std::string& bad : {"SHA256:" + stem, "sha256:" + stem.substr(1), "sha256:" + stem + "c", "sha256:" + std::string(64, 'C'),
                                   stem, "sha256:" + stem + ":x"}) {
        EXPECT_THROW((void)BulkHandoffPlanRequest::digestStem(bad), BulkProtocolError) << bad;
    }
}

TEST(ResolvedBulkPlan, ValidationNamesTheFirstBrokenRule) {
    EXPECT_NO_THROW(resolvedPlan(3).validate());
    const auto message = [](const ResolvedBulkHandoffPlan& plan) -> std::string {
        try {
            plan.validate();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(valid)";
    };
    auto schema = resolvedPlan(1);
    schema.schemaVersion = "quillmark.bulk-resolved-plan.v0";
    auto digest = resolvedPlan(1, "sha256:abc");
    auto attribution = resolvedPlan(1);
    attribution.requester = " Codex";
    auto none = resolvedPlan(0);
    auto repeatedId = resolvedPlan(2);
    repeatedId.rows[1].rowId = "row-001";
    auto repeatedField = resolvedPlan(2);
    repeatedField.rows[1].key = repeatedField.rows[0].key;
    auto upperKeyId = resolvedPlan(1);
    upperKeyId.rows[0].action = BulkHandoffRowAction::replace;
    upperKeyId.rows[0].expectedKeyId = "ABCDEF012345";
    auto createWithKeyId = resolvedPlan(1);
    createWithKeyId.rows[0].expectedKeyId = "abcdef012345";
    auto identifier = resolvedPlan(1);
    identifier.rows[0].namespace_ = "";
    auto drySink = resolvedPlan(1);
    drySink.rows[0].destinationId = std::string(BulkHandoffDestinationCatalog::dryRunDestinationId);
    auto v2 = resolvedPlan(1);
    v2.rows[0].destinationId = std::string(BulkHandoffDestinationCatalog::cairnholdV2DestinationId);

    EXPECT_EQ(message(schema), "Unsupported resolved bulk plan schema");
    EXPECT_EQ(message(digest), "A bulk plan digest must be sha256:<64 hexadecimal characters>");
    EXPECT_EQ(message(attribution), "The resolved bulk plan attribution is invalid");
    EXPECT_EQ(message(none), "The resolved bulk plan row count is invalid");
    EXPECT_EQ(message(resolvedPlan(201)), "The resolved bulk plan row count is invalid");
    EXPECT_EQ(message(repeatedId), "The resolved bulk plan repeats a row id");
    EXPECT_EQ(message(repeatedField), "The resolved bulk plan repeats a destination field");
    EXPECT_EQ(message(upperKeyId), "A replacement row requires the current key identity");
    EXPECT_EQ(message(createWithKeyId), "A create row cannot declare an existing key identity");
    EXPECT_EQ(message(identifier), "A resolved bulk row carries an invalid identifier");
    EXPECT_EQ(message(drySink), "A resolved bulk row is bound to an unexpected destination");
    EXPECT_EQ(message(v2), "A resolved bulk row is bound to an unexpected destination");

    const auto plan = resolvedPlan(2);
    EXPECT_EQ(ResolvedBulkHandoffPlan::decode(BridgeJSON::decode(plan.encoded())), plan);
}

}  // namespace
