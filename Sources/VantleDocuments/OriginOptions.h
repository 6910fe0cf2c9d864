#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The four command-line options by which a caller states its own origin.
struct OriginOptions {
    std::optional<std::string> harness;
    std::optional<std::string> model;
    std::optional<std::string> project;
    std::optional<std::string> session;

    // True when the flag is "--harness", "--model", "--origin-project" or "--session" and was
    // taken; false (nothing changed) for any other flag. Throws DocumentRuleError::invalid for a
    // second use ("<flag> may be provided once") or a bad value. "--harness" and
    // "--origin-project" are lower-cased before the check; the others are stored as typed.
    bool apply(std::string_view flag, std::string_view value);

    friend bool operator==(const OriginOptions&, const OriginOptions&) = default;
};

}  // namespace vantle
