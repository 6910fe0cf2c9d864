#pragma once

// Plain sentences for a plan document that an agent wrote by hand and that fails to decode: one
// sentence naming the place in the document and what was expected there, instead of a decoder's
// dump, and several problems joined into one message of bounded length. The readers of such
// plans refuse with these sentences unchanged.
//
// New callers: describe the decoder's failure as a DecodingFailure (its kind, the coding path
// from the document's root, the expected type and the missing key) and refuse with
// message(failure, subject); a document that is not JSON at all reads "The <subject> could not be
// read" (unreadable). Several shape problems: compose(problems, trailer).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::PlanDocumentDiagnosis {

// The budget of a joined message, in user-perceived characters.
inline constexpr std::size_t maxLength = 900;

// One step from the root of a document: an array index or an object key.
using PathElement = std::variant<std::int64_t, std::string>;

// The JSON forms a decoder expects; `other` is any type without a form of its own (a nested
// document, an integer of another width), which reads as an object.
enum class ExpectedType { string, boolean, number, array, other };

struct DecodingFailure {
    enum class Kind { keyNotFound, typeMismatch, valueNotFound, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    std::vector<PathElement> codingPath;  // for keyNotFound, the path of the object that lacks the key
    ExpectedType expected = ExpectedType::other;
    std::string key;  // the missing key, for keyNotFound
};

// "rows[3].op"; "the document" for the root.
std::string path(const std::vector<PathElement>& codingPath);
// "a JSON string", "a JSON true/false", "a JSON number", "a JSON array", "a JSON object".
std::string_view jsonWord(ExpectedType expected);

// One sentence without a final full stop, never quoting the decoder's own description.
std::string message(const DecodingFailure& failure, std::string_view subject);
// The sentence for a document that could not be read at all (not JSON, or refused by the strict
// reader): "The <subject> could not be read".
std::string unreadable(std::string_view subject);

// The problems in order, as many as fit the budget (the first always), a note of how many were
// left out, then the trailer, joined by single spaces.
std::string compose(const std::vector<std::string>& problems, const std::optional<std::string>& trailer = std::nullopt);

}  // namespace vantle::PlanDocumentDiagnosis
