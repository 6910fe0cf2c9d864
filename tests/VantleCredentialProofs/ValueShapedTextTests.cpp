// Value-shaped text both ways (provider tokens, keys, PEM and JWTs refused; sentences, ids and
// paths accepted), each refusal with its reason, and the value-free text of register fields.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

std::string prefixReason(const std::string& prefix, int count) {
    return "the text contains a '" + prefix + "\u2026' provider key prefix followed by " + std::to_string(count) + " more characters";
}

std::string runReason(int length) {
    return "the text contains a " + std::to_string(length) +
           "-character mixed-case alphanumeric run, which is shaped like a credential value";
}

TEST(ValueShapedText, RefusesValuesAndAcceptsWhatDescribesThem) {
    const std::string jwt =
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
        "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
    const std::string pem =
        "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n-----END PRIVATE KEY-----";
    struct Row {
        const char* situation;
        std::string text;
        std::optional<std::string> reason;
    };
    const std::vector<Row> rows = {
        {"a Stripe live secret key", "key sk_live_4eC39HqLyjWDarjtT1zdp7dc here", prefixReason("sk_live_", 24)},
        {"a GitHub token", "ghp_abcdefghijklmnopqrstuvwxyz0123456789", prefixReason("ghp_", 36)},
        {"an AWS access key id", "AKIAIOSFODNN7EXAMPLE", prefixReason("AKIA", 16)},
        {"an AWS-like id one short", "AKIAIOSFODNN7EXAMPL", std::nullopt},
        {"a Slack bot token", "xoxb-123456789012-abcdefghijklmnop", prefixReason("xoxb-", 29)},
        {"a prefix inside a snake_case word", "my_store_key_value_abcdefghijklmnop", prefixReason("re_", 26)},
        {"only the first occurrence is measured", "hf_abc then hf_abcdefghijklmnopqrstu", std::nullopt},
        {"a JWT", jwt, runReason(36)},
        {"a PEM block", pem, runReason(64)},
        {"a run of 28 mixed characters", "aB3" + std::string(25, 'x'), runReason(28)},
        {"the same run of 27", "aB3" + std::string(24, 'x'), std::nullopt},
        {"a long CamelCase word without digits", "ThisIsAVeryLongCamelCaseIdentifierWithoutDigitsAtAll", std::nullopt},
        {"digits and lower case only", "abcdef0123456789abcdef0123456789abcdef", std::nullopt},
        {"both tests would fire: the prefix wins", "sk_test_aB3xxxxxxxxxxxxxxxxxxxxxxxxxxxx", prefixReason("sk_test_", 31)},
        {"base64 cut at its slashes", "abcdEFGH1234/abcdEFGH1234/abcdEFGH1234+==", std::nullopt},
        {"a combining mark breaks a run", "aB3xxxxxxxxxxxx\u0301xxxxxxxxxxxxxxxx", std::nullopt},
        {"an ordinary sentence", "The billing key was pasted into a shared chat on Tuesday.", std::nullopt},
        {"an id", "inc-2026-12-18-billing-webhook-secret", std::nullopt},
        {"a path", "/Users/person/Projects/Billing/config/production.yaml", std::nullopt},
        {"a coordinate", "env:billing-api/STRIPE_SECRET_KEY", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(ValueShapedText::refusal(row.text), row.reason) << row.situation;
}

std::string valueFreeRefusal(const std::string& text, std::int64_t maxLength = 40) {
    try {
        (void)ValueFreeText(text, "narrative", maxLength);
    } catch (const CredentialError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(ValueFreeText, IsTrimmedBoundedDisplayTextThatHoldsNoValue) {
    const std::string displaySentence = "The narrative must be trimmed, non-empty display text of at most 40 characters";
    EXPECT_EQ(ValueFreeText("Leaked in a chat", "narrative", 40).text(), "Leaked in a chat");
    EXPECT_EQ(valueFreeRefusal(std::string(40, 'n')), "accepted");
    for (const std::string& text : {std::string(" leading"), std::string("two\nlines"), std::string("a\ttab"), std::string(41, 'n'),
                                    std::string(), std::string(" AKIAIOSFODNN7EXAMPLE")}) {
        EXPECT_EQ(valueFreeRefusal(text), displaySentence) << text;
    }
    EXPECT_EQ(valueFreeRefusal("the key aB3xxxxxxxxxxxxxxxxxxxxxxxxx", 100),
              "The narrative was refused because " + runReason(28) +
                  ". The register records facts and fingerprints, never values \u2014 describe the credential by its coordinate.");

    const ValueFreeText text("Rotated", "evidence", 10);
    EXPECT_EQ(BridgeJSON::encodeString(ValueFreeText::Codec::write(text)), "\"Rotated\"");
    // Reading takes the string as written: the checks guard where such text is made from input.
    EXPECT_EQ(ValueFreeText::Codec::read(BridgeJSON::decode(std::string_view(R"({"t":" untrimmed "})")), "t").text(), " untrimmed ");
}

}  // namespace
}  // namespace vantle
