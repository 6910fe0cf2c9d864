// The command line of `vantle` as a whole: the bytes are one argument vector without the program
// name, its words separated by NUL bytes. Every vector parses to a command or is refused with one
// of this system's errors; nothing else may escape (which ends the run as a finding), and no
// word, however long or odd, may exhaust the stack or the memory.

#include "FuzzCheck.h"

#include "VantleAgent/VantleAgentCommand.h"
#include "VantlePlatform/Base/Error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back().push_back(static_cast<char>(data[i]));
    }
    if (size == 0) arguments.clear();
    try {
        (void)VantleAgentCommand::parse(arguments);
    } catch (const Error& refusal) {
        fuzz::require(refusal.what()[0] != '\0', "a refusal says what was wrong");
    }
    return 0;
}
