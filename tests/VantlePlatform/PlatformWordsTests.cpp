// The texts a person or an agent reads name this platform's things, not macOS's: no string
// literal in the sources (comments aside) holds a macOS word of the words table, nor "Mac" as a
// word of its own; each word's Linux form is what the texts use instead.

#include "VantlePlatform/Text/PlatformWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

struct Literal {
    int line;
    std::string text;  // adjacent literals joined, as the compiler joins them
};

// The string literals of a C++ source, comments and include directives skipped. Character literals are skipped whole;
// a raw string is read up to its own delimiter.
std::vector<Literal> literals(const std::string& source) {
    std::vector<Literal> found;
    int line = 1;
    bool joinable = false;  // only blanks and comments since the last literal ended
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\n') ++line;
        // An include directive names a file, not a text.
        if (c == '#' && source.compare(i, 8, "#include") == 0) {
            while (i + 1 < source.size() && source[i + 1] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            while (i < source.size() && source[i] != '\n') ++i;
            ++line;
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            i += 2;
            while (i + 1 < source.size() && !(source[i] == '*' && source[i + 1] == '/')) line += source[i++] == '\n';
            ++i;
            continue;
        }
        if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(source[i - 1])))) {  // not a digit separator
            for (++i; i < source.size() && source[i] != '\''; ++i)
                if (source[i] == '\\') ++i;
            joinable = false;
            continue;
        }
        if (c == '"') {
            std::string text;
            const int start = line;
            if (i > 0 && source[i - 1] == 'R') {
                const std::size_t open = source.find('(', i);
                const std::string close = ")" + source.substr(i + 1, open - i - 1) + "\"";
                const std::size_t end = source.find(close, open);
                text = source.substr(open + 1, end - open - 1);
                for (char k : text) line += k == '\n';
                i = end + close.size() - 1;
            } else {
                for (++i; i < source.size() && source[i] != '"'; ++i) {
                    if (source[i] == '\\') text += source[i++];
                    text += source[i];
                }
            }
            if (joinable && !found.empty()) {
                found.back().text += text;
            } else {
                found.push_back({start, text});
            }
            joinable = true;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(c))) joinable = false;
    }
    return found;
}

// The literal as a person reads it: an escaped line break, tab or other character is a break
// between words (in "this\nMac", "Mac" is a word of its own), and any run of blanks is one
// space (so a table word of two words is found across a line break).
std::string asRead(const std::string& literal) {
    std::string text;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        char c = literal[i];
        if (c == '\\' && i + 1 < literal.size()) {
            const char escaped = literal[++i];
            if (escaped == 'x' || escaped == 'u' || escaped == 'U' || (escaped >= '0' && escaped <= '7')) {
                while (i + 1 < literal.size() && std::isxdigit(static_cast<unsigned char>(literal[i + 1]))) ++i;
                c = ' ';
            } else {
                c = std::string_view("ntrvfab").find(escaped) != std::string_view::npos ? ' ' : escaped;
            }
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += c;
        }
    }
    return text;
}

// Whole words only: "This Machine" is not "This Mac", and "TimeMachine" is not "Machine".
bool saysAMacWord(const std::string& literal) {
    static const std::vector<std::regex> words = [] {
        std::vector<std::regex> list = {std::regex("\\bMac\\b")};
        for (const auto& word : PlatformWords::table) list.emplace_back("\\b" + std::string(word.macWord) + "\\b");
        return list;
    }();
    const std::string text = asRead(literal);
    return std::any_of(words.begin(), words.end(), [&](const std::regex& word) { return std::regex_search(text, word); });
}

TEST(PlatformWords, EveryMacWordHasALinuxFormThatIsNotAMacWord) {
    for (const auto& word : PlatformWords::table) {
        EXPECT_FALSE(word.linuxWord.empty()) << word.macWord;
        for (const auto& other : PlatformWords::table) EXPECT_EQ(word.linuxWord.find(other.macWord), std::string_view::npos);
    }
    EXPECT_EQ(PlatformWords::table[0].macWord, "this Mac's") << "longer words first, so a replacement never cuts one in two";
}

TEST(PlatformWords, TheReaderFindsLiteralsAcrossLinesAndSkipsCommentsAndIncludes) {
    const auto found = literals(
        "// \"this Mac\"\n#include \"Vantle/Keychain/KeychainStore.h\"\nf(\"on \" /* \"iCloud\" */ \"this\"\n  \" computer\"); char q = "
        "'\"'; g(R\"x(raw \"Mac\" text)x\");");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].text, "on this computer");
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[1].text, "raw \"Mac\" text");
}

TEST(PlatformWords, AMacWordIsFoundAcrossLineBreaksAndJoinedLiterals) {
    struct Row {
        const char* source;
        bool macWord;
    };
    const Row rows[] = {
        {R"(f("removes a device on this\n" "Mac's registry.");)", true},
        {R"(f("on this\nMac");)", true},
        {R"(f("confirm with Touch\n"
              "ID");)",
         true},
        {R"(f("the LaunchAgent\ttunnel daemon");)", true},
        {R"(f("synced to iCloud\xE2\x80\x94now");)", true},
        {R"(f("This Machine\nis yours");)", true},
        {R"(f("the operator Keychain");)", true},
        {R"(f("TimeMachine snapshots");)", false},
        {R"(f("{\"localLaunchAgentLoaded\":true}");)", false},
        {R"(f("on this computer\n" "and that one");)", false},
    };
    for (const Row& row : rows) {
        const auto found = literals(row.source);
        ASSERT_EQ(found.size(), 1u) << row.source;
        EXPECT_EQ(saysAMacWord(found[0].text), row.macWord) << row.source;
    }
}

// Literals that are names, not texts: what stored files and peers already hold.
bool isAKeptName(const std::string& literal) {
    static const std::vector<std::string> kept = {
        "VT-Recovery-Keychain-Target-v1",       // HMAC labels of the recovery journal's stored records
        "VT-Recovery-Keychain-Transaction-v1",  //
        "Vidaze",                               // the assist stores' folder under ~/.local/share/Vantle
        "Keychain",                             // the folder an earlier build kept its items in
        "this Machine",                         // a roster's openableBy word, which agents already read
    };
    return std::find(kept.begin(), kept.end(), literal) != kept.end();
}

TEST(PlatformWords, NoTextInTheSourcesSaysAMacWord) {
    const std::filesystem::path root = std::filesystem::path(VANTLE_SOURCE_DIR);
    std::vector<std::string> offenders;
    std::size_t files = 0;
    for (const char* folder : {"Sources"}) {
        if (!std::filesystem::exists(root / folder)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            if (entry.path().filename() == "PlatformWords.h") continue;  // the table itself
            ++files;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            for (const Literal& literal : literals(text.str())) {
                if (saysAMacWord(literal.text) && !isAKeptName(literal.text))
                    offenders.push_back(std::filesystem::relative(entry.path(), root).string() + ":" + std::to_string(literal.line) + ": " +
                                        literal.text);
            }
        }
    }
    EXPECT_GT(files, 100u) << "the sources were found";
    std::string list;
    for (const std::string& offender : offenders) list += "\n  " + offender;
    EXPECT_TRUE(offenders.empty()) << "texts with a macOS word:" << list;
}

}  // namespace
}  // namespace vantle
