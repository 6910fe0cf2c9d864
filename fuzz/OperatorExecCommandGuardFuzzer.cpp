// The command guard of `operator exec`: the bytes are one command vector, its words separated by
// NUL bytes. Every vector is accepted or refused with one of the guard's own errors; judging the
// words with a resolver that finds nothing gives the same answer as judging them as typed, a
// command the guard accepts has no argument builder among its words, and the judged part of an
// accepted command is found without a refusal.

#include "FuzzCheck.h"

#include "VantleOperatorProtocol/OperatorExecCommandGuard.h"
#include "VantleOperatorProtocol/OperatorExecError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace vantle;

namespace {

// The refusal's sentence; nothing when the command is accepted.
template <class Check>
std::optional<std::string> verdict(Check&& check) {
    try {
        check();
    } catch (const OperatorExecError& refusal) {
        fuzz::require(refusal.kind() == OperatorExecError::Case::unsafeCommand || refusal.kind() == OperatorExecError::Case::noCommand,
                      "the guard refuses only as unsafe or as no command");
        fuzz::require(refusal.what()[0] != '\0', "a refusal says what was wrong");
        return std::string(refusal.what());
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> command(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            command.emplace_back();
        else
            command.back().push_back(static_cast<char>(data[i]));
    }
    if (size == 0) command.clear();

    const auto typed = verdict([&] { OperatorExecCommandGuard::check(command); });
    const auto resolved = verdict([&] { OperatorExecCommandGuard::checkResolved(command, [](std::string_view) { return std::nullopt; }); });
    fuzz::require(typed == resolved, "a resolver that finds nothing changes no verdict");
    if (!typed) {
        for (const std::string& word : command)
            fuzz::require(!OperatorExecCommandGuard::isArgumentBuilder(OperatorExecCommandGuard::programName(word)),
                          "an accepted command holds no argument builder");
        // The judged part of an accepted command is found without a refusal; a refused command's
        // split may refuse as the check did.
        (void)OperatorExecCommandGuard::interpreterArgv(command);
    } else {
        (void)verdict([&] { (void)OperatorExecCommandGuard::interpreterArgv(command); });
    }
    return 0;
}
