#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>
#include <utility>

namespace vantle {

// The cases of RuleError<Module>: each module has an enumeration of its own, as it has its own
// error.
template <class Module>
struct RuleErrorCases {
    enum class Case { invalid, io };
};

// The refusal of one module's rules. `invalid`: input that breaks a rule. `io`: a failure of the
// file system or of another program. The message is one complete English sentence that agents
// and people read as it stands; what() is exactly the message, with nothing added.
//
// Each module names its own, so that what a caller catches says whose rule it was:
//
//     using GroupsError = RuleError<struct GroupsRules>;
//
// A caller that only shows the sentence catches vantle::Error.
template <class Module>
class RuleError : public CaseDetailError<typename RuleErrorCases<Module>::Case, std::string> {
public:
    using Case = typename RuleErrorCases<Module>::Case;

    RuleError(Case c, std::string message) : CaseDetailError<Case, std::string>(c, message, message) {}
    static RuleError invalid(std::string message) { return RuleError(Case::invalid, std::move(message)); }
    static RuleError io(std::string message) { return RuleError(Case::io, std::move(message)); }
    // Throws invalid(message): how a module's readers refuse a document or an argument.
    [[noreturn]] static void refuse(std::string message) { throw invalid(std::move(message)); }

    const std::string& message() const noexcept { return this->detail(); }
    // The user-facing description: the message, unchanged.
    const std::string& errorDescription() const noexcept { return this->detail(); }

    friend bool operator==(const RuleError& a, const RuleError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle
