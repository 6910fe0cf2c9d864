// Pasted key/value text: each row of the table is one shape people copy, with the rows and the
// skipped entries it must give.

#include "Vantle/Requests/ClipboardSecretRows.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vantle;

namespace {

// Feeds pasted text to parseClipboardSecretRows and compares both of its lists, the parsed rows
// and the skipped entries, in order. Secret bytes are turned into strings first, so that a failed
// check can print them. One loop runs the whole table, so a new shape needs just a new entry
// there.
std::string textOf(const SecretBytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// The view borrows the bytes of text for the call. It goes by size and not by a terminator, so
// empty text gives a view of length 0.
ClipboardSecretRows parse(const std::string& text) {
    return parseClipboardSecretRows(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST(ClipboardSecretRows, ParsesTheShapesPeopleCopy) {
    struct Case {
        const char* situation;
        std::string text;
        // Keys are expected in upper case, as "Api key" becomes "API KEY". A list of pairs, and
        // not a map, lets duplicate keys and their order count.
        Rows rows;
        // Holds the key where the line had one, and otherwise the whole line: K="abc without its
        // closing quote gives K, while =abc gives =abc.
        std::vector<std::string> skipped;
    };
    // Some literals are split after an \x escape because the next letter is also a hex digit: in
    // "\x85D=4" the D would be read as part of the escape.
    const Case cases[] = {
        {"tight dotenv line", "API_KEY=abc", {{"API_KEY", "abc"}}, {}},
        {"spaces around key and value, lower-case key", "  api_key  =  abc  ", {{"API_KEY", "abc"}}, {}},
        {"export prefix with extra spaces", "export    API_KEY=abc", {{"API_KEY", "abc"}}, {}},
        {"tab-separated label with a space", "Api key\tabc", {{"API KEY", "abc"}}, {}},
        {"tab wins over an earlier =", "A=B\tvalue", {{"A=B", "value"}}, {}},
        {"comments, blank lines and spaces are silent", "# note\n\n   \n\t#x=y\nK=v", {{"K", "v"}}, {}},
        {"empty value and only spaces", "EMPTY=\nSPACES=   ", {}, {"EMPTY", "SPACES"}},
        {"line beginning with = and line without separator", "=abc\nsk_live_bare_secret", {}, {"=abc", "sk_live_bare_secret"}},
        {"inline comment after a space cuts the value", "K=abc #comment", {{"K", "abc"}}, {}},
        {"# inside or leading belongs to the value", "A=abc#def\nB=#start", {{"A", "abc#def"}, {"B", "#start"}}, {}},
        {"double quotes keep # and spaces", "K=\"a # b \"  # note", {{"K", "a # b "}}, {}},
        {"text after the closing quote spoils the row", "K=\"abc\" tail", {}, {"K"}},
        {"escaped quote is kept as written", R"(K="a\"b")", {{"K", R"(a\"b)"}}, {}},
        {"single quotes have no escapes", R"(K='a\'b)", {}, {"K"}},
        {"single-quoted backslash is ordinary", R"(K='a\b')", {{"K", R"(a\b)"}}, {}},
        {"unterminated quote", "K=\"abc", {}, {"K"}},
        {"empty quoted value", "K=\"\"", {}, {"K"}},
        {"CR LF endings", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}, {}},
        {"other line separators",
         "A=1\vB=2\fC=3\xC2\x85"
         "D=4\xE2\x80\xA8"
         "E=5\xE2\x80\xA9"
         "F=6\rG=7",
         {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"F", "6"}, {"G", "7"}},
         {}},
        {"byte-order mark on a later line",
         "A=1\n\xEF\xBB\xBF"
         "B=2",
         {{"A", "1"}, {"B", "2"}},
         {}},
        {"duplicate keys stay in order", "K=1\nK=2", {{"K", "1"}, {"K", "2"}}, {}},
        {"empty text", "", {}, {}},
    };
    for (const Case& c : cases) {
        // Names the situation in a failure, since all cases share the two checks below.
        SCOPED_TRACE(c.situation);
        ClipboardSecretRows parsed = parse(c.text);
        Rows rows;
        for (const ClipboardSecretRow& row : parsed.rows) rows.emplace_back(row.key, textOf(row.value));
        std::vector<std::string> skipped;
        for (const SecretBytes& entry : parsed.skipped) skipped.push_back(textOf(entry));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(skipped, c.skipped);
    }
}

}  // namespace
