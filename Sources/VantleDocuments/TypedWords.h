#pragma once

// How the command parsers read a word as it was typed. Pure functions: none throws, logs or keeps
// state; any thread may call them.

#include <optional>
#include <string>
#include <string_view>

namespace vantle::TypedWords {

// A real number as typed: the whole word is the number (strtod's forms), with no white space
// before it, finite and within a double's range ("0.5", "-3", "1e5" pass; "", " 5", "5s", "inf",
// "nan", "1e999" and "1e-400" do not).
std::optional<double> realNumber(std::string_view word);

// The word with A to Z lowered; every other byte, UTF-8 included, kept as it is.
std::string lowercasedASCII(std::string word);

}  // namespace vantle::TypedWords
