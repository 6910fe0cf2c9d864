#pragma once

// The advice the lanes that refuse to print a credential give in its place: the safe deliveries,
// and the one pipe that is never safe.

#include <string_view>

namespace vantle::CredentialPipelineAdvice {

inline constexpr std::string_view neverPipeIntoAnInterpreter =
    "Pipe it into a program file, or use `vantle operator exec <name> -- <command>`. Never pipe a credential into an "
    "interpreter that reads its program from stdin (`python3 -`, `node -`, `bash -s`) \u2014 the credential becomes the "
    "program, and the interpreter's error output will print it.";

}  // namespace vantle::CredentialPipelineAdvice
