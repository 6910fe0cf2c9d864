#pragma once

// `Vantle --operator-read <name>`: the promptless read of a legacy-raw operator credential,
// printed with one line feed to a pipe, never to a terminal. Every attempt past the argument
// check, refused or not, leaves one audit entry. The core, result(), is shared with the
// resident-read service, which passes false for the terminal.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "VantleAgentProtocol/ResidentReadProtocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::OperatorReadLane {

inline constexpr std::string_view flag = "--operator-read";
inline constexpr std::string_view usageMessage = "Usage: Vantle --operator-read <name>";
inline constexpr std::size_t maximumErrorCharacters = 500;

// Why a credential is not printed to a terminal (it ends in one space).
inline constexpr std::string_view terminalWarning =
    "Refusing to print a credential to a terminal. Its scrollback, any multiplexer buffer, and any transcript capturing stdout would "
    "keep a copy. ";

// The refusal of a read to a terminal, recommending the read itself (`readCommand`) piped into a
// program: for the reads whose values no other delivery takes.
std::string terminalRefusalFor(std::string_view readCommand);

// The operator read's refusal for a terminal on standard output, with the pipeline advice (a
// program file, or operator exec); nothing for a pipe or a file.
std::optional<std::string> terminalRefusal(bool isTerminal);

// The read and its audit entry: exit 0 with the value and a line feed, 64 for a terminal, 1 with
// an error document for every failure. Never throws.
ResidentReadResult result(std::string_view name, const std::string& caller, bool standardOutputIsTerminal,
                          const OperatorCredentialReadOperation& operation, const OperatorAuditStore& auditStore);

// The lane, given its arguments (the flag first): writes the result and gives its status.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::OperatorReadLane
