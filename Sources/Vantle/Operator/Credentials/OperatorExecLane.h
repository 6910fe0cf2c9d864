#pragma once

// `Vantle --operator-exec <name> -- <command> [args...]`: runs one command with an operator
// credential on its standard input and ends with the command's own exit status. Standard output
// belongs to the command, so the lane's own error document goes to standard error: 64 for a
// refused command line (a malformed request, a refused program, one that does not resolve), 1
// when the credential was not delivered.

#include "Vantle/Operator/Credentials/OperatorExec.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::OperatorExecLane {

inline constexpr std::string_view flag = "--operator-exec";
inline constexpr std::string_view usage = "Usage: Vantle --operator-exec <name> -- <command> [args...]";
inline constexpr std::size_t maximumErrorCharacters = 1000;

struct Request {
    std::string name;
    std::vector<std::string> command;
    friend bool operator==(const Request&, const Request&) = default;
};

// The arguments after the flag: the name, then "--" as the second word, then the command
// unchanged (a later "--" is the command's). Nothing for any other shape.
std::optional<Request> parse(const std::vector<std::string>& rest);

// The status the lane ends with for an error of the operation.
int statusFor(const std::exception& error);

// Runs the operation and answers the lane's status; an error's document, cut to its first 1000
// characters, goes to `errorDescriptor`.
int result(const Request& request, const OperatorExecOperation& operation, const std::string& caller, int errorDescriptor);

// The lane, given its arguments (the flag first).
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::OperatorExecLane
