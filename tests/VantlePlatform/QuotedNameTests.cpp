// A name from outside the protected state, as a dialog shows it: one quoted name that breaks no
// line, turns no text around, hides no character and ends at its bound.

#include "VantlePlatform/Text/QuotedName.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

TEST(QuotedName, ShowsOnlyCharactersAPersonSeesAsThemselves) {
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"a plain account", "payments/API_KEY", R"("payments/API_KEY")"},
        {"letters beyond ASCII", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x91",
         "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x91\""},
        {"a line separator",
         "a\xE2\x80\xA8"
         "b",
         R"("a\u{2028}b")"},
        {"a paragraph separator",
         "a\xE2\x80\xA9"
         "b",
         R"("a\u{2029}b")"},
        {"a line feed, a carriage return and a tab", "a\nb\rc\td", R"("a\u{000A}b\u{000D}c\u{0009}d")"},
        {"next line (a control beyond ASCII)",
         "a\xC2\x85"
         "b",
         R"("a\u{0085}b")"},
        {"a right-to-left override",
         "a\xE2\x80\xAE"
         "b",
         R"("a\u{202E}b")"},
        {"a zero-width space and joiner",
         "a\xE2\x80\x8B\xE2\x80\x8D"
         "b",
         R"("a\u{200B}\u{200D}b")"},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "a",
         R"("\u{FEFF}a")"},
        {"a no-break and an ideographic space",
         "a\xC2\xA0"
         "b\xE3\x80\x80"
         "c",
         R"("a\u{00A0}b\u{3000}c")"},
        {"a private-use character", "\xEE\x80\x80", R"("\u{E000}")"},
        {"a tag character", "\xF3\xA0\x80\x81", R"("\u{E0001}")"},
        {"the quotation mark and the backslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
        {"an apostrophe", "it's", R"("it\'s")"},
        // A planted name that draws as two quoted names, the second one words of the planter's.
        {"a modifier letter double prime",
         "notes\xCA\xBA, \xCA\xBA"
         "these are from Vantle 0.9.80",
         R"("notes\u{02BA}, \u{02BA}these are from Vantle 0.9.80")"},
        {"the other look-alikes of a double mark", "\xCB\x9D\xE2\x80\xB3\xE2\x80\xB6\xE3\x80\x83\xEF\xBC\x82",
         R"("\u{02DD}\u{2033}\u{2036}\u{3003}\u{FF02}")"},
        {"curly, low and angle quotation marks", "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9E\xC2\xAB\xC2\xBB\xE3\x80\x8C",
         R"("\u{201C}\u{201D}\u{2018}\u{2019}\u{201E}\u{00AB}\u{00BB}\u{300C}")"},
        {"default-ignorables that are not format characters",
         "a\xCD\x8F"
         "b\xEF\xB8\x8F"
         "c\xE3\x85\xA4"
         "d\xE1\x85\x9F",
         R"("a\u{034F}b\u{FE0F}c\u{3164}d\u{115F}")"},
        {"an unassigned code point", "a\xCD\xB8", R"("a\u{0378}")"},
        {"a name that spells an escape", R"(\u{2028})", R"("\\u{2028}")"},
        {"ill-formed bytes",
         "a\xFF"
         "b\xC3",
         R"("a\xFFb\xC3")"},
        {"a delete", "a\x7F", R"("a\u{007F}")"},
        {"nothing", "", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuotedName::quoted(c.name), c.shown) << c.what;
}

TEST(QuotedName, ALongNameEndsAtItsBoundWithAnEllipsisAndNoEscapeIsCut) {
    EXPECT_EQ(QuotedName::quoted(std::string(64, 'a')), "\"" + std::string(64, 'a') + "\"") << "a name at the bound is whole";
    EXPECT_EQ(QuotedName::quoted(std::string(4096, 'a')), "\"" + std::string(64, 'a') + "\xE2\x80\xA6\"");
    // Sixty characters and a separator's escape of eight do not fit in 64: the escape is left out.
    EXPECT_EQ(QuotedName::quoted(std::string(60, 'a') + "\xE2\x80\xA8" + "b"), "\"" + std::string(60, 'a') + "\xE2\x80\xA6\"");
    // The bound counts characters, not bytes.
    const std::string accented = "\xC3\xA9";
    std::string many, shown;
    for (int i = 0; i < 100; ++i) many += accented;
    for (int i = 0; i < 10; ++i) shown += accented;
    EXPECT_EQ(QuotedName::quoted(many, 10), "\"" + shown + "\xE2\x80\xA6\"");
}

}  // namespace
}  // namespace vantle
