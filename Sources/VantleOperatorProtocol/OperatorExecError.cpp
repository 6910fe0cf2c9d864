/*
 * Builds the error objects of `operator exec`, with each factory pairing one Case with a finished
 * sentence through the private constructor. Some factories pass the caller's message on unchanged,
 * and the others set a name, word or detail into fixed wording. Nothing is thrown here: the caller
 * throws the returned object, as the command guard does for its refusals.
 */
#include "VantleOperatorProtocol/OperatorExecError.h"

#include "VantlePlatform/Text/PlatformWords.h"

namespace vantle {

OperatorExecError OperatorExecError::unsafeCommand(std::string message) { return OperatorExecError(Case::unsafeCommand, message); }

// The view is copied into a std::string first because `+` needs an owning string here. The word is
// quoted as given, so an empty one shows as ''.
OperatorExecError OperatorExecError::unresolvableCommand(std::string_view word) {
    return OperatorExecError(Case::unresolvableCommand,
                             "'" + std::string(word) + "' is not an executable command on " + std::string(PlatformWords::thisComputer));
}

OperatorExecError OperatorExecError::unknownCredential(std::string message) { return OperatorExecError(Case::unknownCredential, message); }

OperatorExecError OperatorExecError::deliveryPolicyRefused(std::string_view name, std::string_view deliveryClass) {
    return OperatorExecError(Case::deliveryPolicyRefused, "The " + std::string(name) + " operator credential is " +
                                                              std::string(deliveryClass) +
                                                              " only and cannot be delivered by operator exec");
}

OperatorExecError OperatorExecError::notStored(std::string_view name) {
    return OperatorExecError(Case::notStored, "The " + std::string(name) + " operator credential is not stored on " +
                                                  std::string(PlatformWords::thisComputer));
}

// The detail enters the sentence verbatim, so callers must keep credential text out of it.
OperatorExecError OperatorExecError::keychainFailure(std::string_view detail) {
    return OperatorExecError(Case::keychainFailure, "The operator credential could not be read: " + std::string(detail));
}

OperatorExecError OperatorExecError::launchFailure(std::string message) { return OperatorExecError(Case::launchFailure, message); }

OperatorExecError OperatorExecError::deliveryFailure(std::string message) { return OperatorExecError(Case::deliveryFailure, message); }

// The guard uses this one sentence both for an empty word list and for an empty first word.
OperatorExecError OperatorExecError::noCommand() { return OperatorExecError(Case::noCommand, "operator exec needs a command after `--`"); }

}  // namespace vantle
