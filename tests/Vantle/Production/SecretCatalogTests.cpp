/*
 * Pins how JSON text from Tollhouse turns into schemas and catalogs, and how a list of catalog
 * fields is narrowed by a search. Raw text goes through TollhouseOutput, which returns decoded
 * values or throws a TollhouseOutputError whose kind is compared, often with its exact sentence.
 * Forbidden key names are looked for before the members are decoded, so a document with both
 * faults counts as carrying a value. Two sample fields, one full and one sparse, supply most of
 * the schema documents, and the broken ones are made from them by text replacement.
 */
#include "Vantle/Catalog/CatalogSearchFilter.h"
#include "Vantle/Catalog/SecretCatalog.h"
#include "Vantle/Catalog/SecretSchema.h"
#include "Vantle/Production/TollhouseOutput.h"
#include "Vantle/Production/TollhouseOutputError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vantle {
namespace {

// The refusal rows edit this text by literal search, so spelling and spacing matter. The pattern
// "key": with both quotes and the colon matches neither "keyId": nor "envKeys":, so it finds the
// intended member.
const std::string fullField =
    R"({"envKeys":["STRIPE_KEY"],"generation":"hex-32","id":"host:billing:STRIPE_KEY","key":"STRIPE_KEY",)"
    R"("keyId":"0123456789ab","management":"infra-rotation","namespace":"billing","optional":true,"plane":"host",)"
    R"("present":true,"services":["api","worker"]})";
// The members run in reverse order of name, generation and keyId are left out, and description is
// a member the decoder does not know.
const std::string bareField =
    R"({"services":[],"present":false,"plane":"host","optional":false,"namespace":"billing","management":"intake",)"
    R"("key":"DB_URL","id":"host:billing:DB_URL","envKeys":["DATABASE_URL"],"description":"ignored"})";

// The fields array comes ahead of the document's own plane, and replaced changes the first match.
// Removing "plane":"host", therefore takes the member out of the field while the document keeps
// its own.
std::string schemaWith(const std::string& field) {
    return R"({"fields":[)" + field + R"(],"mode":"strict","plane":"host","project":"billing","version":1})";
}

TEST(SecretSchema, DecodesEveryMemberInAnyOrderAndDropsUnknownOnes) {
    // Unknown members are dropped at both levels: extra, with an object and array inside, on the
    // document, and description on the second field.
    const SecretSchema schema = TollhouseOutput::decodeSchema(
        R"({"version":1,"project":"billing","plane":"host","mode":"strict","extra":{"nested":[1]},"fields":[)" + fullField + "," +
        bareField + "]}");
    EXPECT_EQ(schema.project, "billing");
    EXPECT_EQ(schema.mode, "strict");
    EXPECT_EQ(schema.version, 1);
    ASSERT_EQ(schema.fields.size(), 2u);

    const SecretField& full = schema.fields[0];
    EXPECT_EQ(full.envKeys, std::vector<std::string>{"STRIPE_KEY"});
    EXPECT_EQ(full.generation, SecretGeneration::hex32);
    EXPECT_EQ(full.id, "host:billing:STRIPE_KEY");
    EXPECT_EQ(full.keyId, "0123456789ab");
    EXPECT_EQ(full.management, SecretManagement::infraRotation);
    EXPECT_EQ(full.namespaceName, "billing");
    EXPECT_TRUE(full.optional);
    EXPECT_TRUE(full.present);
    // The inner parentheses keep the comma between the two strings from splitting the macro's
    // arguments; braces alone do not protect it.
    EXPECT_EQ(full.services, (std::vector<std::string>{"api", "worker"}));

    const SecretField& bare = schema.fields[1];
    EXPECT_EQ(bare.generation, std::nullopt);
    EXPECT_EQ(bare.keyId, std::nullopt);
    EXPECT_EQ(bare.management, SecretManagement::intake);
}

// Null is accepted for optional members, whereas a null key, which is required, is refused in the
// table further down.
TEST(SecretSchema, NullOptionalsReadAsAbsent) {
    std::string field = bareField;
    // Position 1 is just after the opening brace, so the inserted text ends in a comma to join the
    // members that follow.
    field.insert(1, R"("generation":null,"keyId":null,)");
    const SecretSchema schema = TollhouseOutput::decodeSchema(schemaWith(field));
    EXPECT_EQ(schema.fields[0].generation, std::nullopt);
    EXPECT_EQ(schema.fields[0].keyId, std::nullopt);
}

// Variants 0 to 10 each change a different member. Variant 11 changes envKeys again by repeating
// its one entry, which a comparison that ignores duplicates would miss.
TEST(SecretField, EqualityAndHashCoverEveryMember) {
    const SecretField base = SecretField::decode(nlohmann::json::parse(fullField));
    std::vector<SecretField> variants(12, base);
    variants[0].envKeys = {"OTHER"};
    variants[1].generation = std::nullopt;
    variants[2].id = "host:billing:OTHER";
    variants[3].key = "OTHER";
    variants[4].keyId = std::nullopt;
    variants[5].management = SecretManagement::intake;
    variants[6].namespaceName = "other";
    variants[7].optional = false;
    variants[8].plane = "edge";
    variants[9].present = false;
    variants[10].services = {"worker", "api"};  // order counts
    variants[11].envKeys = {"STRIPE_KEY", "STRIPE_KEY"};
    std::unordered_set<SecretField> set{base};
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << i;
        set.insert(variants[i]);
    }
    // Twelve variants plus the base make 13 entries, which also shows that no two variants equal
    // each other.
    EXPECT_EQ(set.size(), variants.size() + 1);
    // Equal fields must hash alike or set lookups would miss them. The temporary is a separate
    // object, so a hash built from the object's address would fail here.
    EXPECT_EQ(std::hash<SecretField>{}(SecretField(base)), std::hash<SecretField>{}(base));
}

// The output owns its text because many rows build it at run time; the plain pointers refer to
// string literals, which live as long as the program.
struct RefusedOutput {
    const char* situation;
    std::string output;
    TollhouseOutputError::Case error;
    const char* sentence;
};

// An empty body is enough: the base class supplies GetParam, and each row runs and fails as a test
// of its own.
class TollhouseSchemaOutput : public ::testing::TestWithParam<RefusedOutput> {};

TEST_P(TollhouseSchemaOutput, IsRefusedWithItsSentence) {
    const RefusedOutput& row = GetParam();
    // FAIL is reached when decoding succeeds. An exception of another type is not caught here and
    // also fails the test, so a JSON library error must not leak out of decodeSchema.
    try {
        TollhouseOutput::decodeSchema(row.output);
        FAIL() << row.situation << ": decoded";
    } catch (const TollhouseOutputError& error) {
        EXPECT_EQ(error.kind(), row.error) << row.situation;
        EXPECT_STREQ(error.what(), row.sentence) << row.situation;
    }
}

// Edits its own copy and changes the first match only. The pattern must occur: otherwise find
// gives npos and replace throws std::out_of_range, so a row whose pattern no longer fits cannot
// quietly use an unchanged document.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// In the rows, a bare notJSON or undecodable is the sentence, while the same name after Case:: is
// the error kind. The kind carriesValue pairs with valueBearing.
constexpr const char* notJSON = "Tollhouse returned an invalid value-free schema";
constexpr const char* valueBearing = "Tollhouse schema violated the value-free contract";
constexpr const char* undecodable = "Tollhouse returned an invalid value-free response";
using Case = TollhouseOutputError::Case;

// The truncated row keeps 40 characters and so ends inside the member name "generation", after the
// letters ge. The value rows show that the key name decides, at any depth and whatever it holds:
// PlainText is null and SecretValue is a number, yet both are refused. The document with just
// "values" lacks the required members too, but is still reported as carrying a value. Wrong types
// are not converted: "no" is no boolean, 7 is no service name and 1.5 is no version.
INSTANTIATE_TEST_SUITE_P(
    Cases, TollhouseSchemaOutput,
    ::testing::Values(
        RefusedOutput{"empty output", "", Case::notJSON, notJSON},
        RefusedOutput{"a line of prose", "schema for billing: 2 fields", Case::notJSON, notJSON},
        RefusedOutput{"truncated document", schemaWith(fullField).substr(0, 40), Case::notJSON, notJSON},
        RefusedOutput{"a top-level value key", replaced(schemaWith(bareField), R"("mode")", R"("value":"x","mode")"), Case::carriesValue,
                      valueBearing},
        RefusedOutput{"a value key deep inside an unknown member",
                      replaced(schemaWith(bareField), R"("mode")", R"("meta":[{"a":{"PlainText":null}}],"mode")"), Case::carriesValue,
                      valueBearing},
        RefusedOutput{"a value key on a field, even a known document",
                      replaced(schemaWith(fullField), R"("key":)", R"("SecretValue":1,"key":)"), Case::carriesValue, valueBearing},
        RefusedOutput{"values refused before decoding fails", R"({"values":{"A":"b"}})", Case::carriesValue, valueBearing},
        RefusedOutput{"management rotation alone", replaced(schemaWith(bareField), "\"intake\"", "\"rotation\""), Case::undecodable,
                      undecodable},
        RefusedOutput{"generation of an unknown format", replaced(schemaWith(fullField), "hex-32", "hex-64"), Case::undecodable,
                      undecodable},
        RefusedOutput{"present given as text", replaced(schemaWith(bareField), "\"present\":false", "\"present\":\"no\""),
                      Case::undecodable, undecodable},
        RefusedOutput{"a required member missing", replaced(schemaWith(bareField), R"("plane":"host",)", ""), Case::undecodable,
                      undecodable},
        RefusedOutput{"a required member null", replaced(schemaWith(bareField), R"("key":"DB_URL")", R"("key":null)"), Case::undecodable,
                      undecodable},
        RefusedOutput{"a service that is not text", replaced(schemaWith(fullField), R"("worker")", "7"), Case::undecodable, undecodable},
        RefusedOutput{"version with a fraction", replaced(schemaWith(bareField), R"("version":1)", R"("version":1.5)"), Case::undecodable,
                      undecodable},
        RefusedOutput{"the document is an array", "[" + schemaWith(bareField) + "]", Case::undecodable, undecodable}));

// The braces follow the member order generation, id, key, optional. The last is fixed to false, so
// a field that needs true is spelled out in full.
SecretCatalogField catalogField(std::string id, std::string key, std::optional<SecretGeneration> generation = {}) {
    return SecretCatalogField{generation, std::move(id), std::move(key), false};
}

TEST(SecretCatalog, CacheFormOmitsAbsentGenerationAndReadsBackEqual) {
    SecretCatalog catalog;
    catalog.version = 1;
    // One field has no generation and the other has one, so both written forms appear in the
    // expected text.
    catalog.projects.push_back(
        SecretCatalogProject{{catalogField("host:billing:DB_URL", "DB_URL"),
                              SecretCatalogField{SecretGeneration::base64url48, "host:billing:SIGNING", "SIGNING", true}},
                             "billing"});
    const std::string encoded = BridgeJSON::encodeString(catalog.toJSON());
    // The whole text is compared, so member order and the lack of spaces count. The first field
    // shows that an absent generation is left out, not written as null.
    EXPECT_EQ(encoded, R"({"projects":[{"fields":[{"id":"host:billing:DB_URL","key":"DB_URL","optional":false},)"
                       R"({"generation":"base64url-48","id":"host:billing:SIGNING","key":"SIGNING","optional":true}],)"
                       R"("project":"billing"}],"version":1})");
    // Reading goes through the same decoder as Tollhouse's own output, so the encoded form has to
    // meet that decoder's acceptance rules.
    const SecretCatalog read = TollhouseOutput::decodeCatalog(encoded);
    ASSERT_EQ(read.projects.size(), 1u);
    EXPECT_EQ(read.projects[0].id(), "billing");
    EXPECT_EQ(read.projects[0].fields, catalog.projects[0].fields);
}

TEST(SecretCatalog, EveryGenerationAndManagementTextRoundTrips) {
    for (auto generation : allSecretGenerations) EXPECT_EQ(fromRawValue<SecretGeneration>(rawValue(generation)), generation);
    for (auto management : allSecretManagements) EXPECT_EQ(fromRawValue<SecretManagement>(rawValue(management)), management);
    // A round trip would still pass if both directions shared a wrong spelling, so two texts are
    // also pinned literally.
    EXPECT_EQ(rawValue(SecretGeneration::base64url32), "base64url-32");
    EXPECT_EQ(rawValue(SecretManagement::infraRotation), "infra-rotation");
    // Matching is exact: other capitals, a missing hyphen, a leading space, the tail of
    // infra-rotation and empty text all fail. Each text is tried against both enums.
    for (const char* text : {"Hex-32", "hex32", " hex-32", "rotation", "INTAKE", ""}) {
        EXPECT_FALSE(fromRawValue<SecretGeneration>(text)) << text;
        EXPECT_FALSE(fromRawValue<SecretManagement>(text)) << text;
    }
}

TEST(SecretCatalog, AcceptanceRulesOfTheReader) {
    const std::string project = R"({"fields":[],"project":"billing"})";
    // The field's id names a, but its project is search. The row with two projects expects
    // success, so the reader does not require the two to agree.
    const std::string other = R"({"fields":[{"id":"host:a:B","key":"B","optional":false}],"project":"search"})";
    // An empty error means that the output must decode.
    const struct {
        const char* situation;
        std::string output;
        std::optional<Case> error;
    } rows[] = {
        {"one project", R"({"projects":[)" + project + R"(],"version":1})", std::nullopt},
        {"two projects", R"({"projects":[)" + project + "," + other + R"(],"version":1})", std::nullopt},
        {"version 2", R"({"projects":[)" + project + R"(],"version":2})", Case::invalidCatalog},
        {"no project", R"({"projects":[],"version":1})", Case::invalidCatalog},
        {"a project name twice", R"({"projects":[)" + project + "," + project + R"(],"version":1})", Case::invalidCatalog},
        {"version missing", R"({"projects":[)" + project + "]}", Case::undecodable},
        {"a field without optional", R"({"projects":[{"fields":[{"id":"i","key":"k"}],"project":"p"}],"version":1})", Case::undecodable},
        {"a secret member in the catalog", R"({"projects":[{"fields":[],"project":"p","Secret":"x"}],"version":1})", Case::carriesValue},
        {"not JSON", "{", Case::notJSON},
    };
    // A row that decodes must expect no error, and a row that throws must expect exactly that
    // kind. ASSERT_TRUE guards the dereference after it, and its failure ends the test without
    // trying the remaining rows.
    for (const auto& row : rows) {
        try {
            TollhouseOutput::decodeCatalog(row.output);
            EXPECT_FALSE(row.error) << row.situation;
        } catch (const TollhouseOutputError& error) {
            ASSERT_TRUE(row.error) << row.situation << ": " << error.what();
            EXPECT_EQ(error.kind(), *row.error) << row.situation;
            // The other kinds have their sentences compared in the schema table; this one is
            // checked here because it arises from catalog rules such as version 2 or a repeated
            // project name.
            if (*row.error == Case::invalidCatalog) {
                EXPECT_STREQ(error.what(), "Tollhouse returned an invalid project catalog");
            }
        }
    }
}

TEST(SecretCatalogField, EqualityAndHashCoverEveryMember) {
    const SecretCatalogField base{SecretGeneration::hex32, "host:a:K", "K", true};
    // Generation is varied twice, once absent and once with another value, because an optional can
    // differ in both ways.
    const SecretCatalogField variants[] = {
        {std::nullopt, "host:a:K", "K", true},
        {SecretGeneration::base64url32, "host:a:K", "K", true},
        {SecretGeneration::hex32, "host:a:L", "K", true},
        {SecretGeneration::hex32, "host:a:K", "L", true},
        {SecretGeneration::hex32, "host:a:K", "K", false},
    };
    std::unordered_set<SecretCatalogField> set{base};
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        set.insert(variant);
    }
    // The base and its five variants give six entries, so the variants also differ from one
    // another.
    EXPECT_EQ(set.size(), 6u);
}

TEST(CatalogSearchFilter, NarrowsByKeyUnlessTheProjectMatches) {
    // Two ids differ from their keys in spelling, CAFE_TOKEN against café_token and SÜSS against
    // Grüße, which lets the rows tell a search of keys from a search of ids.
    const std::vector<SecretCatalogField> fields = {
        catalogField("host:billing:STRIPE_KEY", "STRIPE_KEY"),
        catalogField("host:billing:CAFE_TOKEN", "café_token"),
        catalogField("host:billing:DB_URL", "DB_URL"),
        catalogField("host:billing:SÜSS", "Grüße"),
    };
    // Reduces fields to their keys in list order, so the comparison covers the order as well as
    // the selection.
    const auto keys = [](const std::vector<SecretCatalogField>& list) {
        std::vector<std::string> out;
        for (const auto& field : list) out.push_back(field.key);
        return out;
    };
    const std::vector<std::string> all = keys(fields);
    // A project name that contains the query returns the whole list: "bill" is in Billing, though
    // no key has it. Payments contains none of the visible queries used with it, so those rows
    // depend on the keys. Accents and case are folded on both sides: "ü" becomes u and finds
    // DB_URL as well as Grüße, and Grüße folds to grusse, which GRUSSE matches. "SÜSS" folds to
    // suss, which grusse does not contain, so just an id could have matched.
    const struct {
        const char* situation;
        const char* project;
        const char* query;
        std::vector<std::string> expected;
    } rows[] = {
        {"empty query", "Billing", "", all},
        {"two spaces", "Billing", "  ", all},
        {"only line breaks and tabs", "Payments", "\n\t\r\n", all},
        {"the project name contains the query", "Billing", "bill", all},
        {"the project name, accents ignored", "Facturación", "FACTURACION", all},
        {"capitals without the accent find café", "Payments", "CAFE", {"café_token"}},
        {"the query is trimmed", "Payments", "  stripe\n", {"STRIPE_KEY"}},
        {"the id is never searched", "Payments", "SÜSS", {}},
        {"an umlaut in the query finds the plain letter too", "Payments", "ü", {"DB_URL", "Grüße"}},
        {"full case folding: ß is ss", "Payments", "GRUSSE", {"Grüße"}},
        {"the order of the list is kept", "Payments", "_", {"STRIPE_KEY", "café_token", "DB_URL"}},
        {"nothing matches", "Payments", "xyz", {}},
    };
    // Each row starts again from the full list, so no result depends on an earlier query.
    for (const auto& row : rows)
        EXPECT_EQ(keys(CatalogSearchFilter::fields(fields, row.project, row.query)), row.expected) << row.situation;
}

}  // namespace
}  // namespace vantle
