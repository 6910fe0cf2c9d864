#pragma once

// Leniently parsed documents that carried secrets: their strings are overwritten before the
// tree is freed, so the values they held do not outlive the parse in freed memory.

#include <nlohmann/json.hpp>

namespace vantle::ParsedDocument {

// Overwrites every string value of the document, at any depth. The walk keeps its own stack:
// the document comes from outside, and its nesting is bounded only by its size.
void wipeStrings(nlohmann::json& document);

// A parsed tree of its own whose strings are overwritten when it goes.
struct WipedTree {
    nlohmann::json tree;
    WipedTree() = default;
    WipedTree(const WipedTree&) = delete;
    WipedTree& operator=(const WipedTree&) = delete;
    ~WipedTree() { wipeStrings(tree); }
};

}  // namespace vantle::ParsedDocument
