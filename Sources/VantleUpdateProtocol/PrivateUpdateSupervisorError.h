#pragma once

// The refusals of the private update supervisor and of the receipt store it writes through. Each
// case's sentence is the supervisor's report of it; `stage` carries its own text.

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

class PrivateUpdateSupervisorError : public Error {
public:
    enum class Case {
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
    // Every case but stage, with its fixed sentence ("fixed child process failed", ...).
    explicit PrivateUpdateSupervisorError(Case c);
    // The stage case, whose sentence is the text it carries.
    static PrivateUpdateSupervisorError stage(std::string text);

    Case kind() const noexcept { return kind_; }

private:
    PrivateUpdateSupervisorError(Case c, const std::string& text);
    Case kind_;
};

}  // namespace vantle
