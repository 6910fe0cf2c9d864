// The tool's command table: every word reaches one row, every row is named in the top-level
// usage, and only the version query is answered before the start-up migrations.

#include "VantleAgent/CommandTable.h"
#include "VantleAgent/VantleAgentCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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

// A record of this computer's own (an incident, a grant) is named by an id a reader cannot look up.
const std::regex internalRecord("\\b[a-z]{2,8}-[0-9]{8}-[0-9a-f]{6,}\\b");

// Every command's help opens with one sentence of what it does: a capital first, a full stop at
// its end and nowhere before, on one line, no usage in it. Only the help query has none: its help
// is the whole usage.
TEST(CommandTable, EveryCommandsHelpOpensWithOneSentenceOfWhatItDoes) {
    for (const CommandRow& row : commandTable()) {
        const std::string word(row.words.front());
        SCOPED_TRACE(word);
        if (row.parse == commandRow({"--help"})->parse) {
            EXPECT_TRUE(row.summary.empty());
            continue;
        }
        const std::string sentence(row.summary);
        ASSERT_FALSE(sentence.empty());
        EXPECT_TRUE(sentence.front() >= 'A' && sentence.front() <= 'Z') << sentence;
        EXPECT_TRUE(sentence.ends_with(".")) << sentence;
        EXPECT_EQ(sentence.find(". "), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find('\n'), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find("Usage"), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find(" Mac"), std::string::npos) << sentence;
        for (const Words& asked : {Words{"help", word}, Words{word, "--help"}, Words{word, "-h"}}) {
            const auto topic = helpTopic(asked);
            ASSERT_TRUE(topic.has_value()) << asked[0] << " " << asked[1];
            EXPECT_TRUE(helpText(*topic).starts_with(sentence + "\n\nUsage:")) << helpText(*topic);
        }
    }
}

// `vantle help <word> [<sub>]` and `<word> [<sub>] --help` give the command's own usage: its forms,
// never another command's; a subcommand's begin with its words. The top-level usage names every
// subcommand a command's usage has, and says no other platform's words.
TEST(CommandTable, EveryCommandAndSubcommandHasItsOwnUsageAndTheTopLevelNamesThemAll) {
    for (const CommandRow& row : commandTable()) {
        const std::string word(row.words.front());
        if (word.starts_with("-")) continue;  // the version and help queries
        SCOPED_TRACE(word);
        const std::string opening = std::string(row.summary) + "\n\n";
        const std::string help = helpText({word});
        ASSERT_TRUE(help.starts_with(opening + "Usage:\n  vantle " + word)) << help;
        const std::string usage = help.substr(opening.size());
        std::istringstream lines(usage);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("  vantle ")) {
                EXPECT_TRUE(line.starts_with("  vantle " + word + " ") || line == "  vantle " + word) << line;
            }
        }
        for (const std::string& subcommand : subcommandsIn(usage, word)) {
            SCOPED_TRACE(subcommand);
            const std::string ownHelp = helpText({word, subcommand});
            ASSERT_TRUE(ownHelp.starts_with(opening)) << ownHelp;
            const std::string own = ownHelp.substr(opening.size());
            EXPECT_TRUE(own.starts_with("Usage:\n  vantle " + word + " " + subcommand)) << own;
            EXPECT_FALSE(std::regex_search(own, internalRecord)) << own;
            std::istringstream ownLines(own);
            for (std::string line; std::getline(ownLines, line);) {
                if (line.starts_with("  vantle ")) {
                    EXPECT_TRUE(line.starts_with("  vantle " + word + " " + subcommand)) << line;
                }
            }
            EXPECT_TRUE(topLevelNames(word, subcommand)) << "the top-level usage leaves it out";
        }
        EXPECT_FALSE(std::regex_search(usage, internalRecord)) << usage;
        EXPECT_EQ(usage.find("Keychain"), std::string::npos);
        EXPECT_EQ(usage.find(" Mac"), std::string::npos);
    }
    EXPECT_EQ(helpText({"help"}), topLevelUsage());
    EXPECT_EQ(helpText({}), topLevelUsage());
    // The version query's help is its own form, by whichever of its words it is asked for.
    for (const Words& asked : {Words{"version", "--help"}, Words{"-v", "-h"}, Words{"help", "--version"}})
        EXPECT_EQ(helpText(*helpTopic(asked)),
                  std::string(commandRow({"version"})->summary) + "\n\nUsage:\n  vantle --version | -v | version")
            << asked[0] << " " << asked[1];
    EXPECT_THROW((void)helpText({"nonsense"}), std::exception);
    // A subcommand the usage does not know gets the command's whole usage.
    EXPECT_EQ(helpText({"keys", "nonsense"}), helpText({"keys"}));
}

// Text as the manual page's roff holds it: backslashes and minus signs escaped.
std::string roffed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// The words of one `words="..."` line of the completion.
std::set<std::string> wordsOf(const std::string& line) {
    std::set<std::string> words;
    const auto begin = line.find("words=\"");
    if (begin == std::string::npos) return words;
    std::istringstream list(line.substr(begin + 7, line.find('"', begin + 7) - begin - 7));
    for (std::string word; list >> word;) words.insert(word);
    return words;
}

// The manual page and the bash completion the build writes from the tool name every command of
// the table with its sentence, and every subcommand its usage names.
// What a shell command writes on its standard output.
std::string outputOf(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, read);
        ::pclose(pipe);
    }
    return text;
}

TEST(CommandTable, TheManualPageAndTheCompletionNameEveryCommandAndSubcommand) {
    const std::filesystem::path manualFile = std::filesystem::path(VANTLE_BINARY_DIR) / "share/man/man1/vantle.1";
    const std::filesystem::path completionFile = std::filesystem::path(VANTLE_BINARY_DIR) / "share/bash-completion/completions/vantle";
    if (!std::filesystem::exists(manualFile)) GTEST_SKIP() << "this build makes no manual page (the sanitizer and fuzz builds make none)";
    std::ostringstream manualText, completionText;
    manualText << std::ifstream(manualFile).rdbuf();
    completionText << std::ifstream(completionFile).rdbuf();
    const std::string manual = manualText.str();
    // The completion's first words, and each command's second words by its case line.
    std::set<std::string> first;
    std::map<std::string, std::set<std::string>> second;
    std::istringstream lines(completionText.str());
    bool atFirst = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("COMP_CWORD == 1") != std::string::npos) {
            atFirst = true;
            continue;
        }
        if (atFirst) {
            first = wordsOf(line);
            atFirst = false;
        }
        if (const auto close = line.find(") words=\""); close != std::string::npos) {
            const auto start = line.find_first_not_of(' ');
            second[line.substr(start, close - start)] = wordsOf(line);
        }
    }
    std::set<std::string> commands;
    for (const CommandRow& row : commandTable()) {
        const std::string word(row.words.front());
        if (word.starts_with("-")) continue;
        SCOPED_TRACE(word);
        commands.insert(word);
        EXPECT_NE(manual.find(".SS " + roffed(word) + "\n" + roffed(row.summary) + "\n"), std::string::npos);
        for (const std::string& subcommand : subcommandsIn(helpText({word}), word)) {
            EXPECT_TRUE(second[word].contains(subcommand)) << subcommand << " is not offered";
            EXPECT_NE(manual.find(roffed("vantle " + word + " " + subcommand)), std::string::npos) << subcommand;
        }
    }
    std::set<std::string> offered = commands;
    offered.insert({"--help", "--version"});
    EXPECT_EQ(first, offered);
    EXPECT_EQ(second["help"], commands);

    // The page as man shows it (groff with preconv, as man-db runs it): nothing to warn about, and
    // every command is on it.
    if (::access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "no groff to render the manual page";
    const std::string page = "'" + manualFile.string() + "'";
    EXPECT_EQ(outputOf("groff -k -man -Tutf8 -ww -z " + page + " 2>&1"), "") << "groff's warnings";
    const std::string rendered = outputOf("groff -k -man -Tutf8 -P-cbou " + page + " 2>/dev/null");
    EXPECT_NE(rendered.find("NAME"), std::string::npos) << rendered.substr(0, 400);
    for (const std::string& command : commands) EXPECT_NE(rendered.find("   " + command + "\n"), std::string::npos) << command;
}

// In a C locale man renders for groff's ASCII device, which has no glyph for most characters
// outside ASCII (an ellipsis, say): the page holds none, so it renders there without a warning.
TEST(CommandTable, TheManualPageRendersInTheCLocaleWithoutAWarning) {
    const std::filesystem::path manualFile = std::filesystem::path(VANTLE_BINARY_DIR) / "share/man/man1/vantle.1";
    if (!std::filesystem::exists(manualFile)) GTEST_SKIP() << "this build makes no manual page (the sanitizer and fuzz builds make none)";
    std::ostringstream manualText;
    manualText << std::ifstream(manualFile).rdbuf();
    const std::string manual = manualText.str();
    const auto outside = std::find_if(manual.begin(), manual.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
    EXPECT_EQ(outside, manual.end()) << "a character outside ASCII in: "
                                     << manual.substr(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, outside - manual.begin() - 60)),
                                                      120);
    if (::access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "no groff to render the manual page";
    const std::string page = "'" + manualFile.string() + "'";
    EXPECT_EQ(outputOf("LC_ALL=C groff -k -man -Tascii -ww -z " + page + " 2>&1"), "") << "groff's warnings";
    // As a person in a C locale reads it: man-db picks the device from the locale.
    if (::access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "no man to show the manual page";
    EXPECT_EQ(outputOf("env -i PATH=/usr/bin:/bin LC_ALL=C MANWIDTH=80 man -l " + page + " 2>&1 >/dev/null"), "") << "man's warnings";
}

}  // namespace
}  // namespace vantle
