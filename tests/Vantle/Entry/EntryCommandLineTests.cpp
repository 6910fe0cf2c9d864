// The app's command line: the lanes and the two GUI arguments are taken, a "--" flag of no lane
// gets the lane error document, and everything else (the toolkit's own options above all, which
// would configure the setgid app) is refused with the usage sentence.

#include "Vantle/Entry/AppEntry.h"
#include "Vantle/Entry/LaneTable.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using AppEntry::CommandLine;

std::string shown(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += "[" + argument + "]";
    return text;
}

TEST(EntryCommandLine, OnlyLanesAndGUIArgumentsAreTaken) {
    struct Row {
        const char* situation;
        std::vector<std::string> arguments;
        CommandLine expected;
    };
    const std::vector<Row> rows = {
        {"no arguments", {}, CommandLine::gui},
        {"the setup window", {"--show-setup"}, CommandLine::gui},
        {"the secrets window", {"--show-secrets"}, CommandLine::gui},
        {"both, repeated", {"--show-secrets", "--show-setup", "--show-secrets"}, CommandLine::gui},
        {"a lane with its own options", {"--diagnostics", "--json"}, CommandLine::lane},
        {"a lane whose option looks like the toolkit's", {"--operator-read", "-platform"}, CommandLine::lane},
        {"a private-code lane", {"--verify-private-app", "/opt/Vantle.app"}, CommandLine::lane},
        // Flags the command-line tool sends for commands this copy does not serve.
        {"a lane of another version", {"--operator-browser-capture"}, CommandLine::unknownLane},
        {"a lane of another version with options", {"--operator-browser-capture", "--json"}, CommandLine::unknownLane},
        {"a phrase lane", {"--phrase-status"}, CommandLine::lane},
        {"the fleet status lane, whose further arguments it ignores", {"--fleet-status", "--json"}, CommandLine::lane},
        {"the peer secret-entry lane", {"--request-peer-secret", "--json"}, CommandLine::lane},
        {"an unknown flag", {"--no-such-lane"}, CommandLine::unknownLane},
        {"the toolkit's option written with two dashes", {"--platformpluginpath", "/tmp/x"}, CommandLine::unknownLane},
        // The toolkit's options.
        {"a platform plugin folder", {"-platformpluginpath", "/home/ada/x", "-platform", "y"}, CommandLine::refused},
        {"a platform", {"-platform", "offscreen"}, CommandLine::refused},
        {"a style sheet", {"-stylesheet", "/home/ada/clear.qss"}, CommandLine::refused},
        {"a style", {"-style", "fusion"}, CommandLine::refused},
        {"a window geometry", {"-qwindowgeometry", "1x1+0+0"}, CommandLine::refused},
        {"a session to restore", {"-session", "x"}, CommandLine::refused},
        {"right to left", {"-reverse"}, CommandLine::refused},
        // Anything else.
        {"a bare word", {"plain-word"}, CommandLine::refused},
        {"a bare word before a lane flag", {"x", "--verify-private-app"}, CommandLine::refused},
        {"an empty argument", {""}, CommandLine::refused},
        {"a lone dash", {"-"}, CommandLine::refused},
        {"the end of options", {"--"}, CommandLine::refused},
        {"the end of options before a lane", {"--", "--diagnostics"}, CommandLine::refused},
        {"a GUI argument and an option", {"--show-setup", "--json"}, CommandLine::refused},
        {"a GUI argument and a toolkit option", {"--show-secrets", "-stylesheet", "/tmp/s.qss"}, CommandLine::refused},
        {"a GUI argument and a lane flag", {"--show-setup", "--diagnostics"}, CommandLine::refused},
    };
    for (const Row& row : rows) EXPECT_EQ(AppEntry::classify(row.arguments), row.expected) << row.situation << " " << shown(row.arguments);

    // Every flag of the lane table is taken, in either phase.
    for (const LaneRow& row : LaneTable::rows())
        for (std::string_view flag : row.flags) EXPECT_EQ(AppEntry::classify({std::string(flag), "x"}), CommandLine::lane) << flag;
}

TEST(EntryCommandLine, AnUnknownFlagIsNamedAsACommandOfAnotherVersion) {
    EXPECT_EQ(AppEntry::unknownLaneDocument("--phrase-status"),
              "{\"message\":\"This version of Vantle has no '--phrase-status' command.\",\"status\":\"error\"}\n");
}

}  // namespace
}  // namespace vantle
