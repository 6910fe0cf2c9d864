#pragma once

// The check that keeps values out of the documents agents write (plans, manifests, receipts):
// such a document describes credentials by destinations and facts, so a member whose name
// announces a value means someone tried to pass a value around the app's masked field.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <unordered_set>

namespace vantle::ValueFreeDocument {

// The twelve lower-case member names that announce a value.
const std::unordered_set<std::string>& forbiddenPropertyNames();

// Walks every object and array of a leniently parsed document, at any depth, and throws
// DocumentRuleError::invalid for the first member whose full Unicode lower-cased name is
// forbidden, naming the member as written. String values are not examined. The subject is a
// short lower-case noun phrase naming the document ("project key plan").
// (`assert` is the standard library's macro, so the check is spelled `assertValueFree`.)
void assertValueFree(const nlohmann::json& document, std::string_view subject = "document");

}  // namespace vantle::ValueFreeDocument
