#pragma once

// One JSON text read as BridgeJSON::decode reads it, with the same texts accepted and refused, but
// keeping only the top-level members a caller names, each as its last occurrence holds it (as the
// lenient reader's tree keeps a repeated key), instead of building the whole tree. For the logs of
// one document a line that are read whole at any size, where building each line's tree was most of
// the read.
//
// What it answers for each named member is its kind (missing, null, a text or anything else) and a
// text's decoded bytes; what the tree would hold elsewhere is checked and dropped. The member names
// of the whole tree the lenient reader would build are checked as ValueFreeDocument::assertValueFree
// checks them: a name dropped with a repeated key's earlier value is not in that tree either.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantle::BridgeJSONMembers {

enum class Kind : std::uint8_t { missing, null, text, other };

struct Member {
    Kind kind = Kind::missing;
    // The decoded text when the kind is text; empty otherwise.
    std::string text;
};

struct Reading {
    // Whether the text's value is an object; when it is not, every member reads as missing.
    bool isObject = false;
    // A member name of the tree, at any depth, whose lower-cased form announces a value, when the
    // tree has one (which one, when it has several, is not fixed).
    std::optional<std::string> valueShapedName;
};

// Reads `text` into `members`, one for each of `names` in their order (the spans are of one
// size). Throws DocumentError(dataCorrupted) for exactly the texts BridgeJSON::decode refuses:
// not JSON (a NUL byte anywhere included), or arrays and objects nested deeper than
// BridgeJSON::maximumNestingDepth.
Reading read(std::string_view text, std::span<const std::string_view> names, std::span<Member> members);

}  // namespace vantle::BridgeJSONMembers
