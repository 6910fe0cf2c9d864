/*
 * Runs small JSON texts through the duplicate-key parser and checks the fault it reports under
 * each of its two scopes. One table drives every text through both scopes, so a row shows where
 * the two agree and where they part. A last test compares a faultless parse with nlohmann's own
 * result.
 */
#include "VantleDocuments/JSONDuplicateKeys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantle {
namespace {

using JSONDuplicateKeys::Fault;
using JSONDuplicateKeys::Scope;

Fault faultOf(std::string_view text, Scope scope) { return JSONDuplicateKeys::parse<nlohmann::json>(viewOf(text), scope).fault; }

// The text is a std::string because one row carries a NUL byte in its middle, where a C string
// would end early.
struct Case {
    const char* name;
    std::string text;
    Fault everyObject;
    Fault outermostObject;
};

TEST(JSONDuplicateKeys, RefusesARepeatedKeyWithinItsScope) {
    const Case cases[] = {
        {"distinct keys", R"({"a":1,"b":{"a":2},"c":[{"a":3}]})", Fault::none, Fault::none},
        {"the same key in sibling objects", R"({"x":{"a":1},"y":{"a":2}})", Fault::none, Fault::none},
        {"the same key in two array elements", R"([{"a":1},{"a":2}])", Fault::none, Fault::none},
        {"a key repeated at the top", R"({"a":1,"b":2,"a":3})", Fault::repeatedKey, Fault::repeatedKey},
        {"a repeat spelled with an escape", R"({"a":1,"\u0061":2})", Fault::repeatedKey, Fault::repeatedKey},
        {"a repeat spelled with an escaped slash", R"({"a/b":1,"a\/b":2})", Fault::repeatedKey, Fault::repeatedKey},
        {"a repeat in a nested object", R"({"a":{"b":1,"b":2}})", Fault::repeatedKey, Fault::none},
        {"a repeat deep down", R"({"a":{"b":{"c":{"d":1,"d":2}}}})", Fault::repeatedKey, Fault::none},
        {"a repeat in an object inside an array", R"({"a":[1,{"b":1,"b":2}]})", Fault::repeatedKey, Fault::none},
        {"a repeat in an outermost array's object", R"([{"b":1,"b":2}])", Fault::repeatedKey, Fault::none},
        {"a nested key equal to an outer key after the nesting closes", R"({"a":{"b":1},"b":2})", Fault::none, Fault::none},
        {"an outer repeat after a nested object", R"({"a":{"a":1},"b":2,"a":3})", Fault::repeatedKey, Fault::repeatedKey},
        {"keys that differ only in case", R"({"a":1,"A":2})", Fault::none, Fault::none},
        {"not JSON", R"({"a":1,)", Fault::notJSON, Fault::notJSON},
        {"broken after a repeat", R"({"a":1,"a":2,)", Fault::notJSON, Fault::notJSON},
        {"a NUL after the document", std::string(R"({"a":1})") + '\0' + "junk", Fault::notJSON, Fault::notJSON},
        {"empty", "", Fault::notJSON, Fault::notJSON},
    };
    // For {"a":{"b":1,"b":2}} the repeat sits one level down, so everyObject reports repeatedKey
    // and outermostObject reports none. An outermost array has no object at the top, so a repeat
    // inside its elements also passes the narrower scope. Broken text gives notJSON even when a
    // repeat comes before the break.
    for (const Case& c : cases) {
        EXPECT_EQ(faultOf(c.text, Scope::everyObject), c.everyObject) << c.name;
        EXPECT_EQ(faultOf(c.text, Scope::outermostObject), c.outermostObject) << c.name;
    }
}

TEST(JSONDuplicateKeys, GivesTheDocumentItRead) {
    const std::string text = R"({"a":[1,{"b":"c"}],"d":null})";
    // No scope is passed here, so this also covers the default argument.
    const auto reading = JSONDuplicateKeys::parse<nlohmann::json>(viewOf(text));
    ASSERT_EQ(reading.fault, Fault::none);
    EXPECT_EQ(reading.document, nlohmann::json::parse(text));
}

}  // namespace
}  // namespace vantle
