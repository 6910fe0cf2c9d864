/*
 * Gives each human-access session error its fixed sentence, which the constructor passes to the
 * CaseError base.
 */
#include "Vantle/HumanAccess/HumanAccessSessionError.h"

namespace vantle {
namespace {

const char* sentence(HumanAccessSessionError::Case c) {
    switch (c) {
    case HumanAccessSessionError::Case::authenticationInProgress: return "Device authentication is already in progress.";
    case HumanAccessSessionError::Case::interruptedByLock: return "The device locked before authentication completed.";
    }
    // Reached only if a value outside the two enumerators was cast to Case.
    return "The device locked before authentication completed.";
}

}  // namespace

HumanAccessSessionError::HumanAccessSessionError(Case c) : CaseError(c, sentence(c)) {}

}  // namespace vantle
