#pragma once

// Why a human access is asked for, with the name of the value concerned (the catalog field's key).
// The authentication reason shown to the person is built from it.

#include <string>

namespace vantle {

struct HumanAccessPurpose {
    enum class Kind { reveal, copy };
    Kind kind;
    std::string name;

    static HumanAccessPurpose reveal(std::string name) { return {Kind::reveal, std::move(name)}; }
    static HumanAccessPurpose copy(std::string name) { return {Kind::copy, std::move(name)}; }

    // "Reveal <name>" or "Copy <name>".
    std::string authenticationReason() const { return (kind == Kind::reveal ? "Reveal " : "Copy ") + name; }

    bool operator==(const HumanAccessPurpose&) const = default;
};

}  // namespace vantle
