#pragma once

// The one way a lane or a command of the command-line tool prints its result document: the
// bridge encoder's bytes and one line feed, written whole through ProtectedPipeWrite; or, for a
// document with one long list, the same bytes written piece by piece as the list is encoded.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::LaneResultOutput {

// Encodes the document with the bridge encoder, appends "\n" and writes it to the descriptor
// (standard output by default). Answers false when the document cannot be encoded (nothing is
// written then) or the reader has gone away.
bool write(const BridgeJSONValue& document, int descriptor = ProtectedPipeWrite::standardOutput) noexcept;

// How much of a listed document is held before it is written.
inline constexpr std::size_t listPieceBytes = 256 * 1024;

// The document `head` (an object without the member `key`) with `key` set to the array of
// `count` elements, element(i) for each: the very bytes write() gives for that document, and
// "\n", but no element's document is made before the one before it is encoded, and the bytes go
// out in pieces of about `pieceBytes`, so neither the array nor its text is ever held whole. A
// document within one piece is written in one write, as write() does. Answers false when `head`
// is no object or holds `key`, an element cannot be encoded or the reader has gone away; a
// failure after the first piece leaves the document cut short before its closing brackets and
// line feed, which no reader takes for a whole document.
bool writeListed(const BridgeJSONValue& head, std::string_view key, std::size_t count,
                 const std::function<BridgeJSONValue(std::size_t)>& element, int descriptor = ProtectedPipeWrite::standardOutput,
                 std::size_t pieceBytes = listPieceBytes) noexcept;

// Why writeListed answered false, for a caller that ends its output with its own error document:
// whether any piece had gone out (the document is then cut short, and the error must stand on a
// line of its own), and the sentence (the encoder's for an element that cannot be encoded).
struct ListedFailure {
    bool begun = false;
    std::string message;
};
bool writeListed(const BridgeJSONValue& head, std::string_view key, std::size_t count,
                 const std::function<BridgeJSONValue(std::size_t)>& element, ListedFailure& failure,
                 int descriptor = ProtectedPipeWrite::standardOutput, std::size_t pieceBytes = listPieceBytes) noexcept;

// One list of a document with several: its member's key, how many elements, and element(i) for
// each.
struct Listed {
    std::string_view key;
    std::size_t count = 0;
    std::function<BridgeJSONValue(std::size_t)> element;
};
// The same for a document with several long lists: `head` (an object without any of their keys)
// with each key set to its list, every list's elements made one at a time as it is reached in the
// encoder's order of the members. Refused as above, and when two lists share a key.
bool writeListed(const BridgeJSONValue& head, const std::vector<Listed>& lists, ListedFailure& failure,
                 int descriptor = ProtectedPipeWrite::standardOutput, std::size_t pieceBytes = listPieceBytes) noexcept;

}  // namespace vantle::LaneResultOutput
