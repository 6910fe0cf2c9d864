// Whatever the strict reader accepts must re-encode to bytes that the canonical reader accepts
// and that read back to an equal value; canonical input must re-encode to itself, and whatever
// the canonical reader accepts the strict one accepts too. A refusal is the reader's one error
// case with one of its fixed sentences.

#include "FuzzCheck.h"

#include "VantleDocuments/StrictJSONError.h"
#include "VantleDocuments/StrictJSON.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using vantle::fuzz::require;

// Both readers get this same limit of 1,048,576, and checkRoundTrip reads the re-encoded bytes
// under it too, so canonical output that outgrew the limit would count as a finding.
constexpr std::int64_t kLimit = 1 << 20;

// The expected sentences are kept apart from the reader, so a reworded or added one is reported
// until this list follows. The size must match the entries: with fewer than 29 the rest would be
// empty views, and an empty message would pass.
constexpr std::array<std::string_view, 29> sentences = {
    "The strict JSON document is empty or oversized",
    "Trailing bytes after the JSON document",
    "Unexpected end of JSON",
    "Unsupported JSON token",
    "Invalid JSON literal",
    "JSON object keys must be strings",
    "The JSON document contains a duplicate object key",
    "JSON object key is missing ':'",
    "JSON object is missing ','",
    "JSON array is missing ','",
    "Expected JSON string",
    "Unterminated JSON string",
    "Unescaped JSON control character",
    "Incomplete JSON escape",
    "Unsupported JSON escape",
    "Incomplete Unicode escape",
    "Invalid Unicode escape",
    "High surrogate is missing its low surrogate",
    "Invalid low surrogate",
    "Unexpected low surrogate",
    "JSON string is not valid UTF-8",
    "Invalid JSON number",
    "JSON integer has a leading zero",
    "Invalid JSON integer",
    "Strict JSON numbers must be integers",
    "Strict JSON integer is out of range",
    "Strict JSON integer exceeds the interoperable range",
    "The strict JSON document is not in canonical form",
    "The JSON document is nested too deeply",
};

// Gives nothing for a refusal, after checking it. An exception of another type is not caught here
// and ends the run.
std::optional<vantle::StrictJSONValue> read(vantle::ByteView bytes, bool canonical) {
    try {
        return canonical ? vantle::StrictJSONValue::parseCanonical(bytes, kLimit) : vantle::StrictJSONValue::parse(bytes, kLimit);
    } catch (const vantle::StrictJSONError& error) {
        require(vantle::StrictJSONError::sentence(error.kind()) == error.what(), "a refusal is the reader's error case");
        // The check above compares the reader with itself and would still hold if a sentence
        // changed there; this one compares it with the list.
        require(std::find(sentences.begin(), sentences.end(), std::string_view(error.what())) != sentences.end(),
                "a refusal carries one of the reader's sentences");
        return std::nullopt;
    }
}

void checkRoundTrip(const vantle::StrictJSONValue& value) {
    const vantle::Bytes encoded = value.canonicalData();
    const auto again = read(encoded, true);
    // The test of again comes first so that an empty result fails the check instead of being
    // dereferenced.
    require(again && *again == value && again->canonicalData() == encoded,
            "a read value re-encodes to canonical bytes that read back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vantle::ByteView input(data, size);
    const auto parsed = read(input, false);
    const auto canonical = read(input, true);
    // Required in one direction only: strict input need not be canonical, so parsed without
    // canonical is fine.
    require(!canonical || parsed, "canonical input is strict input");
    if (parsed) checkRoundTrip(*parsed);
    if (canonical) {
        checkRoundTrip(*canonical);
        // checkRoundTrip compares encodings only with each other; this ties them to the input
        // bytes.
        require(canonical->canonicalData() == vantle::Bytes(input.begin(), input.end()), "canonical input re-encodes to itself");
    }
    return 0;
}
