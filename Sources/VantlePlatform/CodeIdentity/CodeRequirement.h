#pragma once

// A compiled code-signing requirement of the small language the policy writes:
//   identifier "<id>" and certificate leaf = H"<sha1>"
//   identifier "<id>" and (certificate leaf = H"<sha1>" or certificate leaf = H"<sha1>" ...)
// Code satisfies it when its signed identifier is <id> and the leaf that signed it has one of
// the listed SHA-1 hashes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class CodeRequirement {
public:
    // Nothing for text outside the language, including a leaf hash that is not 40 hex digits.
    static std::optional<CodeRequirement> compile(std::string_view text);

    const std::string& identifier() const noexcept { return identifier_; }
    const std::vector<std::string>& leafSHA1s() const noexcept { return leafSHA1s_; }
    bool isSatisfiedBy(std::string_view codeIdentifier, std::string_view signingLeafSHA1) const;

private:
    std::string identifier_;
    std::vector<std::string> leafSHA1s_;  // lower-case hex
};

}  // namespace vantle
