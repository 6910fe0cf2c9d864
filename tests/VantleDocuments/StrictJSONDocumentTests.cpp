// A read document lives in one block of memory: what is copied out of it must outlive it, copies
// must be independent of it, and keys read out of order must still be ordered and checked.

#include "VantleDocuments/StrictJSON.h"
#include "support/StrictJSONText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantle {
namespace {

using testing::kLimit;

using testing::canonicalText;

TEST(StrictJSONDocument, PartsCopiedOutOutliveTheDocument) {
    const std::string longText(200, 'x');
    const std::string input = R"({"list":[1,{"deep":")" + longText + R"("}],"name":")" + longText + R"(","object":{"k":"v"}})";
    std::optional<StrictJSONValue> document = StrictJSONValue::parseCanonical(input, kLimit);
    StrictJSONValue list = document->object()->at("list");
    StrictJSONValue name = document->object()->at("name");
    StrictJSONValue::Object object = *document->object()->at("object").object();
    document.reset();

    EXPECT_EQ(canonicalText(list), R"([1,{"deep":")" + longText + R"("}])");
    EXPECT_EQ(*name.string(), longText);
    EXPECT_EQ(canonicalText(StrictJSONValue(object)), R"({"k":"v"})");
}

TEST(StrictJSONDocument, ChangingACopyLeavesTheDocumentAsRead) {
    const std::string input = R"({"a":1,"b":[true],"c":"text"})";
    const StrictJSONValue document = StrictJSONValue::parseCanonical(input, kLimit);
    StrictJSONValue::Object copy = *document.object();
    copy.insert_or_assign("b", StrictJSONValue::Array{false});
    copy.erase("a");
    copy["d"] = nullptr;
    StrictJSONValue::Array elements = *document.object()->at("b").array();
    elements.push_back(2);

    EXPECT_EQ(canonicalText(StrictJSONValue(copy)), R"({"b":[false],"c":"text","d":null})");
    EXPECT_EQ(canonicalText(StrictJSONValue(elements)), "[true,2]");

    // Erasing by position gives the place after the one erased, in objects and arrays alike.
    StrictJSONValue::Object members = *document.object();
    const auto afterFirst = members.erase(members.cbegin());
    EXPECT_EQ(afterFirst->first.view(), "b");
    const auto afterLast = members.erase(members.cbegin() + 1);
    EXPECT_EQ(afterLast, members.end());
    EXPECT_EQ(canonicalText(StrictJSONValue(members)), R"({"b":[true]})");
    EXPECT_EQ(*elements.erase(elements.cbegin())->integer(), 2);
    EXPECT_EQ(canonicalText(StrictJSONValue(elements)), "[2]");
    members.clear();
    elements.clear();
    EXPECT_TRUE(members.empty() && elements.empty() && members.begin() == members.end());
    EXPECT_EQ(canonicalText(document), input);
}

TEST(StrictJSONDocument, KeysOutOfOrderAreOrderedAndCheckedForDuplicates) {
    std::string descending = "{";
    std::string ascending = "{";
    for (int i = 999; i >= 0; --i) {
        descending += "\"k" + std::to_string(1000 + i) + "\":" + std::to_string(i) + (i == 0 ? "}" : ",");
        ascending += "\"k" + std::to_string(1000 + (999 - i)) + "\":" + std::to_string(999 - i) + (i == 0 ? "}" : ",");
    }
    EXPECT_EQ(canonicalText(StrictJSONValue::parse(descending, kLimit)), ascending);

    struct Case {
        const char* situation;
        std::string input;
    };
    const Case duplicates[] = {
        {"repeat of an earlier key, before its bad value", R"({"b":1,"a":2,"b":tru})"},
        {"repeat far back among keys out of order", descending.substr(0, descending.size() - 1) + R"(,"k1500":0})"},
        {"canonically equivalent repeat out of order", "{\"z\":0,\"\xC3\xA9\":1,\"a\":2,\"e\xCC\x81\":3}"},
    };
    for (const auto& c : duplicates) {
        SCOPED_TRACE(c.situation);
        try {
            StrictJSONValue::parse(c.input, kLimit);
            ADD_FAILURE() << "accepted";
        } catch (const StrictJSONError& error) {
            EXPECT_STREQ(error.what(), "The JSON document contains a duplicate object key");
        }
    }
}

TEST(StrictJSONDocument, BuiltObjectsKeepTheFirstOfEquivalentKeys) {
    const StrictJSONValue::Object object{{"\xC3\xA9", 1}, {"b", 2}, {"e\xCC\x81", 3}, {"a", 4}};
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object.at("e\xCC\x81").integer(), 1);
    EXPECT_EQ(canonicalText(StrictJSONValue(object)), "{\"a\":4,\"b\":2,\"\xC3\xA9\":1}");
}

}  // namespace
}  // namespace vantle
