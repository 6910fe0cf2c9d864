/*
 * Overwrites the strings of a JSON tree depth first, with a heap-allocated stack of nodes and
 * iterators in place of recursion, so deep nesting cannot exhaust the call stack.
 */
#include "VantleDocuments/ParsedDocument.h"

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <vector>

namespace vantle::ParsedDocument {

void wipeStrings(nlohmann::json& document) {
    struct Frame {
        nlohmann::json* node;
        nlohmann::json::iterator next;
    };
    std::vector<Frame> stack;
    const auto enter = [&stack](nlohmann::json& node) {
        if (node.is_string())
            wipeBytes(node.get_ref<std::string&>());
        else if (node.is_structured())
            stack.push_back(Frame{&node, node.begin()});
    };
    enter(document);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.node->end()) {
            stack.pop_back();
            continue;
        }
        nlohmann::json& child = *frame.next;
        // Advanced before the child is entered, so that the parent goes on with the next sibling
        // once the child's frame is popped.
        ++frame.next;
        enter(child);  // may reallocate the stack; `frame` is not used after this
    }
}

}  // namespace vantle::ParsedDocument
