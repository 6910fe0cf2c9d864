#pragma once

// The word rules that the group and invite grammars share: options read left to right, each
// taking the next word as its value whatever it is, a last word in option position missing its
// value, and the number spellings their options accept.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::CommandWords {

// Throws DeviceProtocolError::invalid(sentence).
[[noreturn]] void refuse(std::string sentence);
[[noreturn]] void refuse(std::string_view sentence);
[[noreturn]] void refuse(const char* sentence);
// Throws DeviceProtocolError::invalid with the first line, one line feed, then the usage text.
[[noreturn]] void refuseWithUsage(std::string_view firstLine, std::string_view usage);

// Reads words[start…] as options. `flag`, when given, is offered each word in option position
// first and returns true when it took that word alone (a flag may stand last). Otherwise a word
// that is the last word refuses with "Missing argument after <word>", before the word is looked
// at, and any other is handed with the next word to `option`, which refuses what it does not
// know. Every occurrence is handed on, so the last one wins where the caller keeps the value.
void readOptions(const std::vector<std::string>& words, std::size_t start,
                 const std::function<void(const std::string& option, const std::string& value)>& option,
                 const std::function<bool(const std::string& word)>& flag = {});

// A number written in plain decimal: an optional sign, digits, and at most one "." with digits on
// at least one side ("45", "45.5", "+30", ".5", "30."). No exponent, no hexadecimal, no "inf" or
// "nan", no white space; nothing for any other text or for a value a double cannot hold.
std::optional<double> plainDecimal(std::string_view text);

// A whole number in decimal: an optional sign, then one or more digits only. Nothing for any
// other text and for a value outside the signed 64-bit range.
std::optional<std::int64_t> wholeDecimal(std::string_view text);

}  // namespace vantle::CommandWords
