/*
 * Gives each supervisor error its sentence: the public constructor looks it up by case, while
 * stage() passes the caller's text through the private constructor.
 */
#include "VantleUpdateProtocol/PrivateUpdateSupervisorError.h"

namespace vantle {

namespace {

const char* supervisorSentence(PrivateUpdateSupervisorError::Case c) {
    using Case = PrivateUpdateSupervisorError::Case;
    switch (c) {
    case Case::stage: return "stage refused";
    case Case::invalidArguments: return "invalid arguments";
    case Case::unsafeWorkDirectory: return "unsafe work directory";
    case Case::parentDidNotExit: return "launching parent did not exit";
    case Case::candidateVersionMismatch: return "candidate version mismatch";
    case Case::candidateExited: return "candidate exited before health acknowledgement";
    case Case::launchHealthTimedOut: return "candidate health acknowledgement timed out";
    case Case::launchHealthMismatch: return "candidate health acknowledgement mismatched";
    case Case::fixedProcessFailed: return "fixed child process failed";
    case Case::rollbackUnavailable: return "exact rollback bundle unavailable";
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler
    // that checks enum switches can point out a newly added case that has no sentence.
    return "fixed child process failed";
}

}  // namespace

PrivateUpdateSupervisorError::PrivateUpdateSupervisorError(Case c) : CaseError(c, supervisorSentence(c)) {}

PrivateUpdateSupervisorError::PrivateUpdateSupervisorError(Case c, const std::string& text) : CaseError(c, text) {}

// Keeps the caller's text as the sentence; constructing from Case::stage directly would give just
// "stage refused".
PrivateUpdateSupervisorError PrivateUpdateSupervisorError::stage(std::string text) {
    return PrivateUpdateSupervisorError(Case::stage, text);
}

}  // namespace vantle
