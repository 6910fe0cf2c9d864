#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/ValueFreeDocument.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

std::string sentence(const std::string& subject, const std::string& name) {
    return "The " + subject + " declares a value-shaped property '" + name +
           "'. It carries destinations and facts only; the app's masked field is the only ingress.";
}

// The refusal for a document given as JSON text, or "" when it passes.
// The bridge's own decoder refuses deep nesting before any walk; `parsedAsIs` hands the walk a
// document of any depth, as nlohmann's own parser reads it.
std::string refusal(const std::string& json, std::string_view subject = "probe plan", bool parsedAsIs = false) {
    const nlohmann::json document = parsedAsIs ? nlohmann::json::parse(json) : BridgeJSON::decode(json);
    try {
        ValueFreeDocument::assertValueFree(document, subject);
        return "";
    } catch (const DocumentRuleError& e) {
        EXPECT_EQ(e.kind(), DocumentRuleError::Case::invalid);
        return e.what();
    }
}

}  // namespace

TEST(ValueFreeDocument, RefusesEveryForbiddenNameInAnyCase) {
    ASSERT_EQ(ValueFreeDocument::forbiddenPropertyNames().size(), 12u);
    const std::vector<std::string> written = {"value",    "Values",   "SECRET", "secrets",    "secretValue", "PlainText",
                                              "rawValue", "Password", "token",  "Credential", "apiKey",      "newValue"};
    for (const auto& name : written) {
        EXPECT_EQ(refusal("{\"" + name + "\": 1}"), sentence("probe plan", name)) << name;
    }
}

TEST(ValueFreeDocument, WalkTable) {
    struct Case {
        const char* situation;
        std::string json;
        std::string refused;  // the member named in the sentence, or "" when the document passes
    };
    const std::vector<Case> cases = {
        {"three levels down, inside an array of objects, reported as written",
         R"({"rows":[{"project":"p"},{"meta":{"notes":[{"Password":"x"}]}}]})", "Password"},
        {"a forbidden member holding an object is refused by its own name", R"({"secret":{"harmless":1}})", "secret"},
        {"inside a top-level array", R"([1,"two",[{"token":null}]])", "token"},
        {"full Unicode lower-casing: the Kelvin sign lower-cases to k", "{\"TO\u212AEN\":1}", "TO\u212AEN"},
        {"names that only contain a forbidden word pass",
         R"({"password_hint":1,"api_key":2,"secret_value":3,"tokens":4,"valueCount":5,"newvalues":6})", ""},
        {"credential-like string values are not examined",
         R"({"note":"password","destinations":["AKIAABCDEFGHIJKLMNOP","token"],"x":{"y":"secret=hunter2"}})", ""},
        {"a top-level array of scalars", R"(["password","value"])", ""},
        {"a top-level string", R"("password")", ""},
        {"a top-level number", "42", ""},
        {"null", "null", ""},
        {"empty containers", R"({"a":{},"b":[],"c":[[],{}]})", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.json), c.refused.empty() ? "" : sentence("probe plan", c.refused)) << c.situation;
    }
}

TEST(ValueFreeDocument, SubjectDefaultsToDocument) {
    const nlohmann::json document = BridgeJSON::decode(std::string_view(R"({"apikey":"x"})"));
    try {
        ValueFreeDocument::assertValueFree(document);
        FAIL() << "the document passed";
    } catch (const DocumentRuleError& e) {
        EXPECT_EQ(std::string(e.what()), sentence("document", "apikey"));
    }
}

TEST(ValueFreeDocument, HostileNestingIsWalkedWithoutRecursion) {
    // Far deeper than a call stack of one frame per level could hold.
    constexpr std::size_t depth = 200000;
    const auto nested = [&](const std::string& open, const std::string& inner, const std::string& close) {
        std::string text;
        text.reserve(depth * (open.size() + close.size()) + inner.size());
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += inner;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_EQ(refusal(nested("[", R"({"newValue":1})", "]"), "probe plan", true), sentence("probe plan", "newValue"));
    EXPECT_EQ(refusal(nested("[", R"({"harmless":1})", "]"), "probe plan", true), "");
    EXPECT_EQ(refusal(nested(R"({"a":)", R"({"Secrets":[]})", "}"), "probe plan", true), sentence("probe plan", "Secrets"));
    EXPECT_EQ(refusal(nested(R"({"a":[)", "1", "]}"), "probe plan", true), "");
}
