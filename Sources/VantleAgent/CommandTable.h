#pragma once

// The table of the tool's commands: one row per command, matched by the first argument alone.
// A row names its words, the start-up work that precedes it, the grammar that turns the
// arguments into its command, and its sentences (the usage it refuses with and its lines of the
// top-level usage). A new command is a new row; nothing else branches on command words.

#include "VantleAgent/AgentCommand.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::VantleAgentCommand {

// The start-up work the entry does before a row's grammar runs.
enum class CommandPhase {
    beforeMigrations,  // nothing: the answer must stay cheap and touch no state (the version query)
    afterMigrations,   // the start-up migrations have run
};

struct CommandRow;

// A row's grammar: given its row and all the arguments (the command word first), gives the one
// command or throws AgentBridgeError::invalid with the usage sentence.
using CommandParser = AgentCommand (*)(const CommandRow& row, const std::vector<std::string>& arguments);

struct CommandRow {
    std::vector<std::string_view> words;  // match: the first argument equals one of these
    CommandPhase phase = CommandPhase::afterMigrations;
    CommandParser parse = nullptr;           // handler
    std::string_view usage;                  // the sentence a fault of its grammar gives; "" when it has several
    std::vector<std::string_view> synopsis;  // its lines of the top-level usage, without the indent
    // Its whole usage, as `vantle help <word>` and `vantle <word> --help` show it: "Usage:", its
    // forms (lines "  vantle <word> ..."; a deeper-indented line goes on the form above it), then
    // what it says of them. Nothing: its synopsis lines are its usage.
    const std::string& (*help)() = nullptr;
    // One sentence of what the command does, the first line of its help; "" only for the version
    // and help queries, which the top-level usage explains.
    std::string_view summary;
};

// The usage sentences that rows share with the sub-grammars of CommandGrammar.cpp.
inline constexpr std::string_view requestStatusUsage = "Usage: vantle request status [--project <project>]";
inline constexpr std::string_view phraseUsage = "Usage: vantle phrase <status|create|receive|receipt> [--personal | --project <name>]";
inline constexpr std::string_view encryptUsage = "Usage: vantle encrypt (--personal | --project <name>) <absolute-path>";
inline constexpr std::string_view decryptUsage = "Usage: vantle decrypt <absolute-archive-path>";
inline constexpr std::string_view recoveryUsage =
    "Usage:\n"
    "  vantle recovery status [--vault <absolute-path>] [--replication-receipt <absolute-path>]\n"
    "  vantle recovery restore-plan [--vault <absolute-path>] [--replication-receipt <absolute-path>]\n"
    "  vantle recovery restore [--vault <absolute-path>] [--dry-run]\n"
    "  vantle recovery rehearse";
inline constexpr std::string_view assistUsage =
    "Usage: vantle assist <status|key [--json]|ssh <name>|sweep [--confirm]|reprovision [--confirm]|cut <grantId> --group "
    "<project>|revoke-all>";
inline constexpr std::string_view updateLocalUsage =
    "Usage: vantle update local <preflight|install> --artifact <absolute-zip> --manifest <absolute-json> [--wait <seconds>]";

// The topic when the arguments ask for help: `--help`, `-h` or `help` first (the words after it
// are the topic, the first two at most), or a command's word followed by `--help` or `-h`, or by
// a subcommand word and then `--help` or `-h` (the topic is those words). Nothing otherwise: a
// `--help` further on is a word of the command (a reason, the command `operator exec` runs).
std::optional<std::vector<std::string>> helpTopic(const std::vector<std::string>& arguments);
// The usage a topic gets: the whole top-level usage for none; a command's whole usage for its
// word; for its word and a subcommand word, its forms that begin with both, or its whole usage
// when none does. Throws AgentBridgeError::invalid with the top-level usage for an unknown word.
std::string helpText(const std::vector<std::string>& topic);

// Every row, in the order of the top-level usage.
const std::vector<CommandRow>& commandTable();
// The row whose words hold the first argument; nothing for no arguments or an unknown word.
const CommandRow* commandRow(const std::vector<std::string>& arguments);

}  // namespace vantle::VantleAgentCommand
