// Binding an agent's requested names to the live schema: each refusal names its sentence.

#include "Vantle/Requests/RequestedFieldResolver.h"
#include "Vantle/Requests/SecretFormText.h"
#include "Vantle/Requests/RequestsError.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace vantle;

namespace {

// The id is built from the key, so a row can name a field either way: the key DB_URL has the id
// "host:app:DB_URL". The defaults describe a field that initial intake accepts, one that is absent
// and managed by intake. A replacement needs the opposite presence.
SecretField schemaField(const std::string& key, bool present = false, SecretManagement management = SecretManagement::intake) {
    SecretField f;
    f.id = "host:app:" + key;
    f.key = key;
    f.namespaceName = "app";
    f.plane = "host";
    f.present = present;
    f.management = management;
    return f;
}

// Picks which of the two resolvers a row runs through; both get the same schema, so a row differs
// only in the names it asks for and the rules it meets.
enum class Kind { intake, replacement };

TEST(RequestedFieldResolver, ResolvesOrRefusesWithItsSentence) {
    SecretField token = schemaField("API_TOKEN");
    SecretField stored = schemaField("DB_URL", true);
    // Set away from what schemaField leaves, because the comparison at the end of the test reads
    // both values back from the resolved catalog field.
    stored.optional = true;
    stored.generation = SecretGeneration::hex32;
    SecretField rotated = schemaField("ROTATED", true, SecretManagement::infraRotation);
    // One field's id equals another field's key: a name matching both is ambiguous.
    SecretField confusing = schemaField("X");
    // An exact id does not win over a key. OTHER_KEY is the whole id of this field and also the
    // key of the next one, whose own id is "host:app:OTHER_KEY", and both resolvers refuse the
    // name.
    confusing.id = "OTHER_KEY";
    SecretField otherKey = schemaField("OTHER_KEY");
    const std::vector<SecretField> schema{token, stored, rotated, confusing, otherKey};

    struct Case {
        const char* situation;
        Kind kind;
        std::vector<std::string> requested;
        std::vector<std::string> ids;  // expected on success
        std::string error;             // expected refusal, or empty
    };
    // The two resolvers mirror each other on presence: the absent API_TOKEN passes intake and is
    // refused for replacement, while the stored DB_URL does the reverse. Duplicates are judged on
    // the field a name resolves to, not on its spelling, so "DB_URL" and "db_url" count as one
    // field asked for twice.
    const Case cases[] = {
        {"lower-case key resolves through upper case", Kind::intake, {"api_token"}, {"host:app:API_TOKEN"}, ""},
        {"exact id", Kind::replacement, {"host:app:DB_URL"}, {"host:app:DB_URL"}, ""},
        {"no names", Kind::intake, {}, {}, ""},
        {"undeclared",
         Kind::intake,
         {"NOPE"},
         {},
         "Field NOPE is not declared for acme. Production fields come from the Tollhouse service manifests, not from this "
         "app: add it under [env.secrets] in tollhouse/services/<service>/service.toml, confirm with `tollhouse app "
         "secrets catalog --json`, then re-run this request."},
        {"id of one, key of another", Kind::intake, {"OTHER_KEY"}, {}, "Requested field OTHER_KEY is ambiguous; use its exact field ID"},
        {"replacement of an undeclared field",
         Kind::replacement,
         {"NOPE"},
         {},
         "Field NOPE is not declared for acme. Production fields come from the Tollhouse service manifests, not from this "
         "app: add it under [env.secrets] in tollhouse/services/<service>/service.toml, confirm with `tollhouse app "
         "secrets catalog --json`, then re-run this request."},
        {"replacement ambiguous",
         Kind::replacement,
         {"OTHER_KEY"},
         {},
         "Replacement field OTHER_KEY is unknown or ambiguous in acme. Confirm the exact field id with `tollhouse app secrets "
         "schema acme --json`."},
        {"intake of infra-rotation", Kind::intake, {"ROTATED"}, {}, "Requested field ROTATED is managed by infra-rotation"},
        {"replacement of infra-rotation", Kind::replacement, {"ROTATED"}, {}, "Replacement field ROTATED is managed by infra-rotation"},
        {"intake of a present field", Kind::intake, {"DB_URL"}, {}, "Requested field DB_URL is already present"},
        {"replacement of an absent field",
         Kind::replacement,
         {"API_TOKEN"},
         {},
         "Replacement field API_TOKEN is absent; use initial intake"},
        {"intake duplicate by key and id",
         Kind::intake,
         {"API_TOKEN", "host:app:API_TOKEN"},
         {},
         "The agent request resolves to a duplicate field"},
        {"replacement duplicate", Kind::replacement, {"DB_URL", "db_url"}, {}, "The replacement request resolves to a duplicate field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        // Both outcomes are checked against the same row. A refusal that was not expected fails on
        // the message, since its text differs from the empty one, and an expected refusal that
        // does not come fails on the first check after the call.
        try {
            auto fields = c.kind == Kind::intake ? resolveInitialIntakeFields(c.requested, schema, "acme")
                                                 : resolveReplacementFields(c.requested, schema, "acme");
            EXPECT_TRUE(c.error.empty());
            std::vector<std::string> ids;
            for (const auto& f : fields) ids.push_back(f.id);
            EXPECT_EQ(ids, c.ids);
        } catch (const RequestsError& error) {
            EXPECT_EQ(error.kind(), RequestsError::Case::invalid);
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
    // The catalog field carries the schema field's generation and optional flag.
    auto fields = resolveReplacementFields({"DB_URL"}, schema, "acme");
    // This has to stop the test rather than just record a failure, because the next line indexes
    // the first element and that is undefined on an empty vector.
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0], (SecretCatalogField{SecretGeneration::hex32, "host:app:DB_URL", "DB_URL", true}));
}

// The rows below differ in their keys alone, so the other members are held constant: no
// generation, not optional, and an id derived from the key.
SecretCatalogField keyed(const std::string& key) { return SecretCatalogField{std::nullopt, "host:app:" + key, key, false}; }

TEST(SecretFormText, AutomaticPrefixPrefersTheMostSharedThenTheLonger) {
    struct Case {
        const char* situation;
        std::string project;
        std::vector<std::string> keys;
        std::optional<std::string> prefix;
    };
    // A project name yields one candidate for each leading run of its pieces. For acme-billing
    // these are ACME_ and ACME_BILLING_. In the first row ACME_ begins three keys and
    // ACME_BILLING_ two, so the shorter wins; in the second each begins one key, and the longer
    // wins the tie.
    const Case cases[] = {
        {"shorter prefix shared by more keys", "acme-billing", {"ACME_BILLING_DB_URL", "ACME_BILLING_TOKEN", "ACME_API_KEY"}, "ACME_"},
        {"tie keeps the longer", "acme-billing", {"ACME_BILLING_DB_URL"}, "ACME_BILLING_"},
        {"no key begins with a candidate", "acme", {"TOKEN"}, std::nullopt},
        {"no fields", "acme", {}, std::nullopt},
        {"no letters or digits", "--..", {"TOKEN"}, std::nullopt},
        {"digits stay in a piece", "acme2-api", {"ACME2_API_TOKEN", "ACME2_API_URL"}, "ACME2_API_"},
        // Numerals that are not digits separate pieces like any other sign.
        {"a superscript two separates", "acme\u00B2api", {"ACME_API_TOKEN", "ACME_API_URL"}, "ACME_API_"},
        {"a vulgar fraction separates", "acme\u00BDapi", {"ACME_API_TOKEN"}, "ACME_API_"},
        // Decimal digits of any script are digits.
        {"arabic-indic digits stay in a piece", "acme\u0662-api", {"ACME\u0662_API_TOKEN"}, "ACME\u0662_API_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        std::vector<SecretCatalogField> fields;
        for (const auto& key : c.keys) fields.push_back(keyed(key));
        // Compared as optionals, so an empty string in place of "no prefix" would fail the rows
        // that expect nullopt.
        EXPECT_EQ(SecretFormText::automaticPrefix(c.project, fields), c.prefix);
    }
}

TEST(SecretFormText, GeneratedValuesHaveTheirFormat) {
    struct Case {
        SecretGeneration generation;
        const char* pattern;
    };
    // The lengths follow from the encodings: 32 bytes are 64 hex digits, or 43 base64url
    // characters without padding (256 bits at 6 a character, rounded up), and 48 bytes are exactly
    // 64 base64url characters.
    for (const Case& c : {Case{SecretGeneration::hex32, "^[0-9a-f]{64}$"}, Case{SecretGeneration::base64url32, "^[A-Za-z0-9_-]{43}$"},
                          Case{SecretGeneration::base64url48, "^[A-Za-z0-9_-]{64}$"}}) {
        SCOPED_TRACE(std::string(rawValue(c.generation)));
        SecretBytes a = SecretFormText::generatedValue(c.generation);
        SecretBytes b = SecretFormText::generatedValue(c.generation);
        // Built from pointer and length, so no terminator is needed, and a stray zero byte would
        // stay in the text and fail the pattern.
        const std::string text(reinterpret_cast<const char*>(a.data()), a.size());
        EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text;
        // The pattern alone would accept a constant of the right shape; two calls must also give
        // different values.
        EXPECT_FALSE(a.equals(b));
    }
}

}  // namespace
