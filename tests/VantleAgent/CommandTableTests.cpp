// The tool's command table: every word reaches one row, every row is named in the top-level
// usage, and only the version query is answered before the start-up migrations.

#include "VantleAgent/CommandTable.h"
#include "VantleAgent/VantleAgentCommand.h"

#include <gtest/gtest.h>

#include <set>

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

}  // namespace
}  // namespace vantle
