#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>
#include <string_view>

namespace vantle {

enum class OperatorExecErrorCase {
    unsafeCommand,
    unresolvableCommand,
    unknownCredential,
    deliveryPolicyRefused,
    notStored,
    keychainFailure,
    launchFailure,
    deliveryFailure,
    noCommand,
};

// The refusals and failures of `operator exec`: the command guard, the read of the value, and
// the start of the child that receives it. No sentence ever holds the value.
class OperatorExecError : public CaseError<OperatorExecErrorCase> {
public:
    // The guard's sentence, unchanged.
    static OperatorExecError unsafeCommand(std::string message);
    // "'<word>' is not an executable command on this computer"
    static OperatorExecError unresolvableCommand(std::string_view word);
    // The catalog's sentence, unchanged.
    static OperatorExecError unknownCredential(std::string message);
    // "The <name> operator credential is <class> only and cannot be delivered by operator exec"
    static OperatorExecError deliveryPolicyRefused(std::string_view name, std::string_view deliveryClass);
    // "The <name> operator credential is not stored on this computer"
    static OperatorExecError notStored(std::string_view name);
    // "The operator credential could not be read: <detail>"
    static OperatorExecError keychainFailure(std::string_view detail);
    static OperatorExecError launchFailure(std::string message);
    static OperatorExecError deliveryFailure(std::string message);
    // "operator exec needs a command after `--`"
    static OperatorExecError noCommand();

private:
    OperatorExecError(Case c, const std::string& sentence) : CaseError(c, sentence) {}
};

}  // namespace vantle
