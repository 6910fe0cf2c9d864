#pragma once

// The two sentences an agent reads when a command's app lane cannot run: one when no installed app
// is found, one when the app does not start. They are part of the tool's interface, so every lane
// of the dispatcher takes its pair from this one table, by its lane flag.

#include "VantleAgent/VantleAgentCommand.h"

#include <span>
#include <string>
#include <string_view>

namespace vantle::VantleAgentCommand {

struct AppLaneSentences {
    std::string_view flag;           // the lane flag, the lane's first argument
    std::string_view notInstalled;   // "Vantle is not installed; …"
    std::string_view launchFailure;  // "Could not launch Vantle …"

    // The marker in a sentence for the operator credential or project key field the command names.
    static constexpr std::string_view subjectMarker = "{}";

    // Every row, one per lane flag.
    static std::span<const AppLaneSentences> table();
    // The row of a lane flag; throws std::logic_error for a flag the table does not hold (a lane
    // without its sentences is a fault of the dispatcher, never of the caller's input).
    static const AppLaneSentences& forFlag(std::string_view flag);
    // A lane with these arguments and the sentences of its flag, the subject put in their place.
    static AppLane lane(std::vector<std::string> arguments, std::string_view subject = {});
};

}  // namespace vantle::VantleAgentCommand
