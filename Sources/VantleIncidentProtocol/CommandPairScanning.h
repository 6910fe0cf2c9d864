#pragma once

// Option words and their values, read two at a time, as the `incident` and `credential`
// grammars read them. Each pair is tested in this order before the next is read: an option word
// not beginning with "--", an option word with no value after it, an option the subcommand does
// not take, an option met twice (unless it may repeat). The first refusal
// (CredentialError::invalid) ends the parse. A value is taken unchanged, even when it begins
// with "--", and a repeatable option keeps its last value.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::CommandPairScanning {

struct Rules {
    std::vector<std::string_view> options;
    std::vector<std::string_view> repeatable;
    // The refusal of an option word the subcommand does not take; "Unknown option: <word>" when absent.
    std::optional<std::string_view> unknownRefusal;
    // A test of a value that runs as its pair is read, before the once-only test.
    std::function<void(std::string_view option, const std::string& value)> onRead;
};

using Values = std::map<std::string, std::string, std::less<>>;

Values scan(const std::vector<std::string>& words, const Rules& rules);

}  // namespace vantle::CommandPairScanning
