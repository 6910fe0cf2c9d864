#pragma once

// The refusals of the private update supervisor and of the receipt store it writes through. Each
// case's sentence is the supervisor's report of it; `stage` carries its own text.

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

enum class PrivateUpdateSupervisorErrorCase {
    stage,
    invalidArguments,
    unsafeWorkDirectory,
    parentDidNotExit,
    candidateVersionMismatch,
    candidateExited,
    launchHealthTimedOut,
    launchHealthMismatch,
    fixedProcessFailed,
    rollbackUnavailable,
};

class PrivateUpdateSupervisorError : public CaseError<PrivateUpdateSupervisorErrorCase> {
public:
    // Every case but stage, with its fixed sentence ("fixed child process failed", ...).
    explicit PrivateUpdateSupervisorError(Case c);
    // The stage case, whose sentence is the text it carries.
    static PrivateUpdateSupervisorError stage(std::string text);

private:
    PrivateUpdateSupervisorError(Case c, const std::string& text);
};

}  // namespace vantle
