// The tool's command table: every word reaches one row, every row is named in the top-level
// usage, and only the version query is answered before the start-up migrations.

#include "VantleAgent/CommandTable.h"
#include "VantleAgent/VantleAgentCommand.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace vantle {
namespace {

using namespace VantleAgentCommand;
using Words = std::vector<std::string>;

TEST(CommandTable, EachWordHasOneRowAndEachRowIsNamedInTheUsage) {
    std::set<std::string_view> seen;
    for (const CommandRow& row : commandTable()) {
        ASSERT_FALSE(row.words.empty());
        EXPECT_NE(row.parse, nullptr) << row.words.front();
        for (std::string_view word : row.words) {
            // A word in two rows would leave the later row unreachable.
            EXPECT_TRUE(seen.insert(word).second) << word << " has two rows";
            EXPECT_EQ(commandRow({std::string(word), "extra"}), &row) << word;
        }
        ASSERT_FALSE(row.synopsis.empty()) << row.words.front();
        for (std::string_view line : row.synopsis) {
            const bool namesItsRow = std::any_of(row.words.begin(), row.words.end(), [&](std::string_view word) {
                return line.starts_with("vantle " + std::string(word) + " ") || line == "vantle " + std::string(word);
            });
            EXPECT_TRUE(namesItsRow) << line;
            EXPECT_NE(topLevelUsage().find("\n  " + std::string(line) + "\n"), std::string::npos) << line;
        }
    }
    for (const Words& words : std::vector<Words>{{}, {"Request"}, {"--helps"}, {"status"}})
        EXPECT_EQ(commandRow(words), nullptr) << (words.empty() ? "<none>" : words.front());
}

TEST(CommandTable, OnlyTheVersionAndHelpQueriesAreAnsweredBeforeTheMigrations) {
    for (const CommandRow& row : commandTable()) {
        const Words first{std::string(row.words.front())};
        // Every other command reads or writes state the migrations move into place.
        bool query = isVersionQuery(first);
        try {
            query = query || parse(first) == AgentCommand(HelpQuery{});
        } catch (const std::exception&) {
            // a command that needs more words is no query
        }
        EXPECT_EQ(row.phase == CommandPhase::beforeMigrations, query) << first.front();
    }
    for (const Words& query : std::vector<Words>{{"--version"}, {"-v", "extra"}, {"version", "--json"}})
        EXPECT_EQ(parse(query), AgentCommand(VersionQuery{})) << query.front();
}

// The subcommand words a usage's forms name after "vantle <word> ".
std::set<std::string> subcommandsIn(const std::string& usage, const std::string& word) {
    std::set<std::string> found;
    std::istringstream lines(usage);
    const std::string form = "  vantle " + word + " ";
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(form)) continue;
        const std::string next = line.substr(form.size(), line.find(' ', form.size()) - form.size());
        if (!next.empty() && std::isalpha(static_cast<unsigned char>(next.front())) &&
            next.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos)
            found.insert(next);
    }
    return found;
}

// Whether a line of the top-level usage names the subcommand: as "vantle <word> <sub>" or among
// the choices of "vantle <word> <a|b|...>".
bool topLevelNames(const std::string& word, const std::string& subcommand) {
    std::istringstream lines(topLevelUsage());
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  vantle " + word + " ")) continue;
        for (const char* before : {" ", "<", "|"})
            for (const char* after : {" ", "|", ">"})
                if ((line + " ").find(before + subcommand + after) != std::string::npos) return true;
    }
    return false;
}

// `vantle help <word> [<sub>]` and `<word> [<sub>] --help` give the command's own usage: its forms,
// never another command's; a subcommand's begin with its words. The top-level usage names every
// subcommand a command's usage has, and says no other platform's words.
TEST(CommandTable, EveryCommandAndSubcommandHasItsOwnUsageAndTheTopLevelNamesThemAll) {
    for (const CommandRow& row : commandTable()) {
        const std::string word(row.words.front());
        if (word.starts_with("-")) continue;  // the version and help queries
        SCOPED_TRACE(word);
        const std::string usage = helpText({word});
        ASSERT_TRUE(usage.starts_with("Usage:\n  vantle " + word)) << usage;
        std::istringstream lines(usage);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("  vantle ")) {
                EXPECT_TRUE(line.starts_with("  vantle " + word + " ") || line == "  vantle " + word) << line;
            }
        }
        for (const std::string& subcommand : subcommandsIn(usage, word)) {
            SCOPED_TRACE(subcommand);
            const std::string own = helpText({word, subcommand});
            EXPECT_TRUE(own.starts_with("Usage:\n  vantle " + word + " " + subcommand)) << own;
            std::istringstream ownLines(own);
            for (std::string line; std::getline(ownLines, line);) {
                if (line.starts_with("  vantle ")) {
                    EXPECT_TRUE(line.starts_with("  vantle " + word + " " + subcommand)) << line;
                }
            }
            EXPECT_TRUE(topLevelNames(word, subcommand)) << "the top-level usage leaves it out";
        }
        EXPECT_EQ(usage.find("Keychain"), std::string::npos);
        EXPECT_EQ(usage.find(" Mac"), std::string::npos);
    }
    EXPECT_EQ(helpText({"help"}), topLevelUsage());
    EXPECT_EQ(helpText({}), topLevelUsage());
    EXPECT_THROW((void)helpText({"nonsense"}), std::exception);
    // A subcommand the usage does not know gets the command's whole usage.
    EXPECT_EQ(helpText({"keys", "nonsense"}), helpText({"keys"}));
}

}  // namespace
}  // namespace vantle
