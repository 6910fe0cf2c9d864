#include "VantleDocuments/ValueFreeDocument.h"

#include "VantleDocuments/DocumentRuleError.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <vector>

namespace vantle::ValueFreeDocument {

const std::unordered_set<std::string>& forbiddenPropertyNames() {
    static const std::unordered_set<std::string> names = {
        "value",    "values",   "secret", "secrets",    "secretvalue", "plaintext",
        "rawvalue", "password", "token",  "credential", "apikey",      "newvalue",
    };
    return names;
}

bool isValueShapedName(std::string_view name) {
    if (Unicode::isASCII(name)) {
        // Lower-casing keeps an ASCII name's length, and every forbidden name has 5 to 11 letters.
        if (name.size() < 5 || name.size() > 11) return false;
        std::string lowered(name);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return forbiddenPropertyNames().contains(lowered);
    }
    // Full mapping, so a name spelled with a look-alike that lower-cases to ASCII (the Kelvin sign
    // U+212A for the "K" of "TOKEN") is caught like its plain spelling.
    return forbiddenPropertyNames().contains(Unicode::lowercased(name));
}

void refuseValueShapedName(std::string_view name, std::string_view subject) {
    throw DocumentRuleError::invalid("The " + std::string(subject) + " declares a value-shaped property '" + std::string(name) +
                                     "'. It carries destinations and facts only; the app's masked field is the only ingress.");
}

void assertValueFree(const nlohmann::json& document, std::string_view subject) {
    // Depth first with an explicit stack: the document comes from an agent, and its nesting is
    // bounded only by its size, so the walk must not recurse.
    struct Frame {
        const nlohmann::json* node;
        nlohmann::json::const_iterator next;
    };
    std::vector<Frame> stack;
    const auto enter = [&stack](const nlohmann::json& node) {
        if (node.is_structured()) stack.push_back(Frame{&node, node.cbegin()});
    };
    enter(document);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.node->cend()) {
            stack.pop_back();
            continue;
        }
        const auto member = frame.next++;
        if (frame.node->is_object() && isValueShapedName(member.key())) refuseValueShapedName(member.key(), subject);
        enter(*member);  // may reallocate the stack; `frame` is not used after this
    }
}

}  // namespace vantle::ValueFreeDocument
