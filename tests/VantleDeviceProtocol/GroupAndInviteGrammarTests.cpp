// The group and invite grammars: every refusal keeps its exact sentence, and accepted words give
// one command with every default filled in.

#include "VantleDeviceProtocol/GroupCommandParser.h"
#include "VantleDeviceProtocol/InviteCommandParser.h"
#include "VantleDeviceProtocol/DeviceProtocolError.h"

#include <gtest/gtest.h>

#include <optional>

namespace vantle {
namespace {

using Words = std::vector<std::string>;

// Held as std::string so that table rows can append the usage text to a refusal with a plain +.
const std::string U(GroupCommandParser::usage);
const std::string V(InviteCommandParser::usage);

// Turns a parse into a string that can be compared with the expected refusal. An accepted command
// gives "<accepted>", which equals no expected sentence, so a row that should have been refused
// fails in the ordinary comparison. Exceptions of another type are not caught and end the test. On
// the way it also checks that what() and message() carry the same text.
template <class Parse>
std::string refusalOf(Parse parse, const Words& words) {
    try {
        (void)parse(words);
    } catch (const DeviceProtocolError& error) {
        EXPECT_EQ(error.kind(), DeviceProtocolError::Case::invalid);
        EXPECT_EQ(std::string(error.what()), error.message());
        return error.message();
    }
    return "<accepted>";
}

// Splits at each newline and keeps empty lines; the piece after the last newline is pushed even
// when empty. So "a\n\nb" gives three lines, "" gives one, and a text ending in a newline gains an
// empty last line, which would show up in the line counts tested below.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Shared by both grammars. The message is an owned string because many rows join a sentence and
// the usage text at run time.
struct Refusal {
    const char* situation;
    Words words;
    std::string message;
};

// The expected sentences also fix the order of the checks. For create, the options are read first,
// from left to right, then the name, the project and the owner are checked in that order. For
// retire-device a missing project is reported before a bad device. The pair timeout is the
// exception: it is checked while the words are read, so a bad value is reported ahead of anything
// found afterwards.
TEST(GroupCommandParser, RefusesEachFaultWithItsSentence) {
    const std::string name101(101, 'n');
    // An option in last position is reported as lacking its argument before anyone asks whether it
    // is known: "--bogus" alone gives "Missing argument", with a value "Unknown option". In
    // {"create", "--project", "p"} the second word is taken as the name, so "p" is read as an
    // option with nothing after it. Status accepts exactly one shape, three words with a valid id,
    // and answers any of these departures with the same sentence. The long device id is 7
    // characters of prefix plus 122, which makes 129.
    const std::vector<Refusal> rows = {
        {"no words", {}, U},
        {"subcommand words are case-sensitive", {"Create", "Team"}, U},
        {"unknown subcommand", {"delete"}, U},
        {"create without a name", {"create"}, "group create requires a name\n" + U},
        {"name of 101 characters", {"create", name101}, "The group name is invalid"},
        {"name with a leading space", {"create", " Team"}, "The group name is invalid"},
        {"name with a control character", {"create", "Te\tam"}, "The group name is invalid"},
        {"name that is not UTF-8", {"create", "Caf\xE9"}, "The group name is invalid"},
        {"unknown option in last position", {"create", "Team", "--bogus"}, "Missing argument after --bogus"},
        {"unknown option with a value", {"create", "Team", "--bogus", "x"}, "Unknown option: --bogus"},
        {"--project taken as the name leaves p last", {"create", "--project", "p"}, "Missing argument after p"},
        {"project with a space", {"create", "Team", "--project", "my team"}, "The project id is invalid (letters, numbers, -_. only)"},
        {"project of 129 characters",
         {"create", "Team", "--project", std::string(129, 'p')},
         "The project id is invalid (letters, numbers, -_. only)"},
        {"project beginning with a dash", {"create", "Team", "--project", "-p"}, "The project id is invalid (letters, numbers, -_. only)"},
        {"the name is checked before the project", {"create", " Team", "--project", "bad id"}, "The group name is invalid"},
        {"empty owner", {"create", "Team", "--as", ""}, "The owner display name is invalid"},
        {"the project is checked before the owner",
         {"create", "Team", "--project", "bad id", "--as", ""},
         "The project id is invalid (letters, numbers, -_. only)"},
        {"list with a word", {"list", "--json"}, "group list accepts no additional options"},
        {"status alone", {"status"}, "group status requires --project <id>\n" + U},
        {"status with a fourth word", {"status", "--project", "demo", "extra"}, "group status requires --project <id>\n" + U},
        {"status with a misspelt option", {"status", "--projects", "demo"}, "group status requires --project <id>\n" + U},
        {"status with a bad id", {"status", "--project", "bad id"}, "group status requires --project <id>\n" + U},
        {"status with the option last", {"status", "--project"}, "group status requires --project <id>\n" + U},
        {"pair alone", {"pair"}, "group pair requires --project <id>\n" + U},
        {"pair with a timeout but no project", {"pair", "--timeout", "45"}, "group pair requires --project <id>\n" + U},
        {"pair with a bad project", {"pair", "--project", "bad id"}, "group pair requires --project <id>\n" + U},
        {"the timeout is checked as it is read",
         {"pair", "--timeout", "10", "--project", "p"},
         "--timeout must be between 30 and 86400 seconds"},
        {"pair with an unknown option", {"pair", "--project", "p", "--wait", "5"}, "Unknown option: --wait"},
        {"pair with the timeout last", {"pair", "--project", "p", "--timeout"}, "Missing argument after --timeout"},
        {"retire-device alone", {"retire-device"}, "group retire-device requires --project <id>\n" + U},
        {"retire-device without a project, the device bad as well",
         {"retire-device", "--device", "host_1"},
         "group retire-device requires --project <id>\n" + U},
        {"retire-device without a device",
         {"retire-device", "--project", "p", "--confirm"},
         "group retire-device requires --device <devkey_…>\n" + U},
        {"device without the devkey_ prefix",
         {"retire-device", "--project", "p", "--device", "key_1"},
         "group retire-device requires --device <devkey_…>\n" + U},
        {"device that is no identifier",
         {"retire-device", "--project", "p", "--device", "devkey_a b"},
         "group retire-device requires --device <devkey_…>\n" + U},
        {"device of 129 characters",
         {"retire-device", "--project", "p", "--device", "devkey_" + std::string(122, 'a')},
         "group retire-device requires --device <devkey_…>\n" + U},
        {"retire-device with an unknown option last", {"retire-device", "--project", "p", "--force"}, "Missing argument after --force"},
    };
    for (const Refusal& row : rows) EXPECT_EQ(refusalOf(GroupCommandParser::parse, row.words), row.message) << row.situation;
}

// Both bounds belong to the range, and the text must be a plain decimal number. A plus sign,
// leading zeros and a trailing point are accepted. Exponents, hexadecimal, blanks and the words
// inf and nan are not, even where the value would fit: 4.5e1 is 45 and 0x1p5 is 32, yet both are
// refused for their form.
TEST(GroupCommandParser, TimeoutBounds) {
    struct Row {
        std::string text;
        std::optional<double> timeout;  // nothing: refused
    };
    // 29.999999 shows that nothing is rounded up to the bound. A 1 followed by 400 zeros is beyond
    // the largest double, about 1.8e308, and must end in the ordinary range sentence rather than
    // in some other exception.
    const std::vector<Row> rows = {
        {"30", 30},
        {"86400", 86400},
        {"45.5", 45.5},
        {"+45", 45},
        {"030.", 30},
        {".5", std::nullopt},
        {"29.9", std::nullopt},
        {"29.999999", std::nullopt},
        {"86400.5", std::nullopt},
        {"-45", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"1e3", std::nullopt},
        {"4.5e1", std::nullopt},
        {"0x1p5", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"45 ", std::nullopt},
        {" 45", std::nullopt},
        {"4..5", std::nullopt},
        {"1" + std::string(400, '0'), std::nullopt},
    };
    for (const Row& row : rows) {
        const Words words{"pair", "--project", "p", "--timeout", row.text};
        // Tests whether a value is present, not whether it is different from zero.
        if (row.timeout) {
            // The inner parentheses keep the commas between the braces from being read as further
            // macro arguments. The timeouts are compared exactly, which works because 45.5 and the
            // whole numbers have exact binary forms.
            EXPECT_EQ(GroupCommandParser::parse(words), (GroupCommand{GroupCommand::Pair{"p", *row.timeout}})) << row.text;
        } else {
            EXPECT_EQ(refusalOf(GroupCommandParser::parse, words), "--timeout must be between 30 and 86400 seconds") << row.text;
        }
    }
}

// Defaults are filled in by the parser, not left for the caller: the project id comes from the
// name, the owner is a fixed name, the pair timeout is 900 and confirm is false. A caller
// therefore can't tell a default from the same value typed by the user.
TEST(GroupCommandParser, AcceptedWordsGiveTheirCommandWithDefaults) {
    struct Row {
        const char* situation;
        Words words;
        GroupCommand command;
    };
    // The name is purely positional, and the word after an option is its value whatever it looks
    // like, so "--team" is a name and "--me" an owner. When an option is repeated the later value
    // replaces the earlier one. The options of pair and retire-device may come in another order
    // without changing the command.
    const std::vector<Row> rows = {
        {"create with defaults", {"create", "My Team"}, {GroupCommand::Create{"My Team", "my-team", "Ferrow"}}},
        {"the last --project wins",
         {"create", "Team", "--project", "a", "--project", "b", "--as", "Ann Lee"},
         {GroupCommand::Create{"Team", "b", "Ann Lee"}}},
        {"a name may begin with --", {"create", "--team", "--project", "p"}, {GroupCommand::Create{"--team", "p", "Ferrow"}}},
        {"an option value may begin with --", {"create", "Team", "--as", "--me"}, {GroupCommand::Create{"Team", "team", "--me"}}},
        {"list", {"list"}, {GroupCommand::List{}}},
        {"status", {"status", "--project", "demo"}, {GroupCommand::Status{"demo"}}},
        {"pair with the default timeout", {"pair", "--project", "p"}, {GroupCommand::Pair{"p", 900}}},
        {"the last timeout wins", {"pair", "--timeout", "100", "--project", "p", "--timeout", "45.5"}, {GroupCommand::Pair{"p", 45.5}}},
        {"retire-device with --confirm last",
         {"retire-device", "--project", "p", "--device", "devkey_x", "--confirm"},
         {GroupCommand::RetireDevice{"p", "devkey_x", true}}},
        {"retire-device in another order, without --confirm",
         {"retire-device", "--device", "devkey_x", "--project", "p"},
         {GroupCommand::RetireDevice{"p", "devkey_x", false}}},
    };
    for (const Row& row : rows) EXPECT_EQ(GroupCommandParser::parse(row.words), row.command) << row.situation;
}

// Letters are put in lower case, each character that is not kept becomes a dash, leading
// punctuation is dropped and the rest is cut to 128 characters. Runs are not collapsed: in "Ops &
// Infra!" the blank, the ampersand and the blank give three dashes, and the trailing one stays.
// When nothing is left, or the name is not UTF-8, the id is "group".
TEST(GroupCommandParser, DefaultProjectIDFromName) {
    // The row with two exclamation marks and 200 letters depends on the order of the steps:
    // stripping first leaves 200 letters and a cut to 128, while cutting first would leave only
    // 126.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"My Team", "my-team"},
        {"Ops & Infra!", "ops---infra-"},
        {"_ops.backup", "ops.backup"},
        {"****", "group"},
        {"", "group"},
        {"-._", "group"},
        {"Équipe Été", "équipe-été"},
        {"STRASSE_9", "strasse_9"},
        {"日本 チーム", "日本-チーム"},
        {"\u2014Dash", "dash"},  // an em dash is neither kept nor first
        {std::string(300, 'A'), std::string(128, 'a')},
        {"!!" + std::string(200, 'b'), std::string(128, 'b')},  // cut after the leading characters go
        {"Caf\xE9", "group"},                                   // not UTF-8
    };
    for (const auto& [name, id] : rows) EXPECT_EQ(GroupCommandParser::defaultProjectID(name), id) << name;
}

// A missing name or argument, an unknown option, and a bad role are reported while reading. The
// invitee name, the project and the pairing of reason with days are judged after the words have
// been read, in that order, so a row with two faults gets the earlier sentence.
TEST(InviteCommandParser, RefusesEachFaultWithItsSentence) {
    const std::string days = "--request-access-days must be a whole number from 1 to 3650";
    const Words base{"Ann", "--group", "demo"};
    // Appends to a fresh copy of the valid base words, so a row built with it has a name and a
    // group and the fault lies in the added words.
    auto with = [&](Words extra) {
        Words words = base;
        words.insert(words.end(), extra.begin(), extra.end());
        return words;
    };
    // Unlike group create, a first word that is an option does not count as the name. An empty
    // first word does count, and is refused later as an invalid name. Profile pieces are not
    // trimmed, so the blank after a comma makes "credentials, file-encryption" fail, and a
    // repeated capability is an error. The day counts beyond 64 bits must give the same range
    // sentence as 0 or 3651, which rules out wrapping or a different exception on overflow.
    const std::vector<Refusal> rows = {
        {"no words", {}, "invite requires a name\n" + V},
        {"a first word that is an option", {"--group", "demo"}, "invite requires a name\n" + V},
        {"a name and nothing else", {"Ann"}, "invite requires --group <project>\n" + V},
        {"options without --group", {"Ann", "--role", "equal"}, "invite requires --group <project>\n" + V},
        {"--group last", {"Ann", "--group"}, "Missing argument after --group"},
        {"unknown option", with({"--days", "3"}), "Unknown option: --days"},
        {"role owner", with({"--role", "owner"}), "--role must be `equal` or `successor`"},
        {"role primary", with({"--role", "primary"}), "--role must be `equal` or `successor`"},
        {"role with a capital", with({"--role", "Equal"}), "--role must be `equal` or `successor`"},
        {"the role is checked as it is read", {"Ann", "--role", "owner"}, "--role must be `equal` or `successor`"},
        {"a capability twice", with({"--profile", "credentials,credentials"}),
         "--profile must name grant-access, credentials, and/or file-encryption"},
        {"a piece with a space", with({"--profile", "credentials, file-encryption"}),
         "--profile must name grant-access, credentials, and/or file-encryption"},
        {"an unknown capability", with({"--profile", "secrets"}), "--profile must name grant-access, credentials, and/or file-encryption"},
        {"days 0", with({"--request-access-days", "0"}), days},
        {"days 3651", with({"--request-access-days", "3651"}), days},
        {"days with a unit", with({"--request-access-days", "7d"}), days},
        {"days with a fraction", with({"--request-access-days", "1.5"}), days},
        {"negative days", with({"--request-access-days", "-7"}), days},
        {"days of a sign alone", with({"--request-access-days", "+"}), days},
        {"days beyond 64 bits", with({"--request-access-days", "99999999999999999999"}), days},
        {"days of many digits", with({"--request-access-days", std::string(400, '9')}), days},
        {"days at the 64-bit minimum", with({"--request-access-days", "-9223372036854775808"}), days},
        {"empty reason", with({"--request-access-days", "7", "--reason", ""}), "The access-request reason is invalid"},
        {"reason of 201 characters", with({"--request-access-days", "7", "--reason", std::string(201, 'r')}),
         "The access-request reason is invalid"},
        {"reason without days", with({"--reason", "Deploy"}), "--reason is the access-request reason; it needs --request-access-days <n>"},
        {"the name is checked before the reason", {"", "--group", "demo", "--reason", "Deploy"}, "The invitee name is invalid"},
        {"the project is checked before the reason", {"Ann", "--group", "bad id", "--reason", "Deploy"}, "The group project id is invalid"},
        {"name of 101 characters", {std::string(101, 'n'), "--group", "demo"}, "The invitee name is invalid"},
        {"project beginning with a dot", {"Ann", "--group", ".demo"}, "The group project id is invalid"},
    };
    for (const Refusal& row : rows) EXPECT_EQ(refusalOf(InviteCommandParser::parse, row.words), row.message) << row.situation;
}

TEST(InviteCommandParser, AcceptedWordsGiveTheirCommandWithDefaults) {
    // Names credentials alone; the row that uses it requires the parsed profile to equal one built
    // this way.
    const UseProfile grantAndCredentials({UseCapability::credentials});
    struct Row {
        const char* situation;
        Words words;
        InviteCommand command;
    };
    // No --profile leaves the profile unset, while an empty one or one of commas alone gives the
    // smallest profile; the two results differ and must not be merged. Days without a reason get a
    // standard reason. "+007" is read as 7. A reason may stand before its days, because whether
    // the two belong together is decided only when the words are used up. 200 characters are
    // accepted here, while the refusal table rejects 201.
    const std::vector<Row> rows = {
        {"defaults", {"Ann", "--group", "demo"}, {"Ann", "demo", PartyRole::equal, std::nullopt, std::nullopt}},
        {"successor, and a name with spaces",
         {"Ann Lee", "--role", "successor", "--group", "demo"},
         {"Ann Lee", "demo", PartyRole::successor, std::nullopt, std::nullopt}},
        {"credentials gives grant-access and credentials",
         {"Ann", "--group", "demo", "--profile", "credentials"},
         {"Ann", "demo", PartyRole::equal, grantAndCredentials, std::nullopt}},
        {"an empty profile is grant-access alone",
         {"Ann", "--group", "demo", "--profile", ""},
         {"Ann", "demo", PartyRole::equal, UseProfile::assistOnly(), std::nullopt}},
        {"commas only are grant-access alone",
         {"Ann", "--group", "demo", "--profile", ",,"},
         {"Ann", "demo", PartyRole::equal, UseProfile::assistOnly(), std::nullopt}},
        {"every capability, empty pieces dropped",
         {"Ann", "--group", "demo", "--profile", "file-encryption,,grant-access,credentials,"},
         {"Ann", "demo", PartyRole::equal, UseProfile::everything(), std::nullopt}},
        {"days without a reason",
         {"Ann", "--group", "demo", "--request-access-days", "7"},
         {"Ann", "demo", PartyRole::equal, std::nullopt, InviteAccessRequest{7, "Help with the machine"}}},
        {"the bounds, and the last days win",
         {"Ann", "--group", "demo", "--request-access-days", "1", "--request-access-days", "3650"},
         {"Ann", "demo", PartyRole::equal, std::nullopt, InviteAccessRequest{3650, "Help with the machine"}}},
        {"a sign and leading zeros",
         {"Ann", "--group", "demo", "--request-access-days", "+007", "--reason", "Help with the deploy"},
         {"Ann", "demo", PartyRole::equal, std::nullopt, InviteAccessRequest{7, "Help with the deploy"}}},
        {"a reason before its days",
         {"Ann", "--reason", std::string(200, 'r'), "--group", "demo", "--request-access-days", "30"},
         {"Ann", "demo", PartyRole::equal, std::nullopt, InviteAccessRequest{30, std::string(200, 'r')}}},
    };
    for (const Row& row : rows) EXPECT_EQ(InviteCommandParser::parse(row.words), row.command) << row.situation;
}

TEST(InviteAccessRequest, JSONFormNeedsBothMembersWithTheirTypes) {
    // The text is compared whole, so the member order, the missing blanks and the unquoted number
    // are all part of what is checked.
    EXPECT_EQ(BridgeJSON::encodeString(InviteAccessRequest{7, "Help with the machine"}.toJSON()),
              "{\"reason\":\"Help with the machine\",\"requestedDays\":7}");
    // The grammar's bounds are its own: a stored request is read as it stands.
    EXPECT_EQ(InviteAccessRequest::decode(BridgeJSON::decode(std::string_view(R"({"requestedDays":0,"reason":""})"))),
              (InviteAccessRequest{0, ""}));
    // Each text has one fault: a member left out, a member of the wrong type, a fractional day
    // count, or an array in place of the object. The number 7.5 is refused rather than cut to 7,
    // and the string "7" is not converted.
    for (const char* text : {R"({"reason":"r"})", R"({"requestedDays":7})", R"({"requestedDays":"7","reason":"r"})",
                             R"({"requestedDays":7,"reason":3})", R"({"requestedDays":7.5,"reason":"r"})", R"(["r",7])"})
        EXPECT_THROW(InviteAccessRequest::decode(BridgeJSON::decode(std::string_view(text))), DocumentError) << text;
}

// Compares chosen lines of the help texts, so rewording one of them or adding a line has to be
// matched here.
TEST(CommandUsageTexts, KeepTheirLineShapes) {
    const auto group = linesOf(U);
    // Must be an ASSERT: the checks below index up to 16 and would read past the vector if the
    // text were shorter. The count also shows that the text does not end in a newline, since that
    // would add an empty line.
    ASSERT_EQ(group.size(), 17u);
    EXPECT_EQ(group[0], "Usage:");
    for (std::size_t line = 1; line <= 5; ++line) EXPECT_TRUE(group[line].starts_with("  vantle group ")) << group[line];
    EXPECT_EQ(group[6], "");
    EXPECT_EQ(group[16], "`--confirm` it reports the plan and changes nothing.");

    const auto invite = linesOf(V);
    // Fatal for the same reason, as index 11 is read below.
    ASSERT_EQ(invite.size(), 12u);
    EXPECT_TRUE(invite[1].starts_with("  vantle invite \"<name>\" --group <project>"));
    // The continuation line begins with exactly 31 blanks. The parentheses matter: with braces,
    // std::string would hold two characters instead of a run.
    EXPECT_EQ(invite[2], std::string(31, ' ') + "[--request-access-days <n> [--reason <reason>]]");
    EXPECT_EQ(invite[3], "");
    EXPECT_EQ(invite[11], "they see Approve right after joining. Nothing is granted until they approve.");
}

}  // namespace
}  // namespace vantle
