// The `vantle operator` grammar: every refusal sentence, the cases it yields, and the usage text.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleOperatorProtocol/OperatorCommandParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Words = std::vector<std::string>;

// The message the parse refuses with; nothing when it parses.
std::optional<std::string> refusal(const Words& words) {
    // The parsed command is thrown away, since this helper cares only about whether parsing threw.
    // It catches std::exception, so it pins the sentence and not the exception's type; the version
    // test further down catches CredentialError by name.
    try {
        (void)OperatorCommandParser::parse(words);
    } catch (const std::exception& error) {
        // The text is copied into a string because the pointer from what() is good only while the
        // exception lives, and that ends with this block.
        return std::string(error.what());
    }
    return std::nullopt;
}

// Hands on the parser's own string by reference, without a copy. The last test compares addresses
// through it, so returning by value here would break that check.
const std::string& usage() { return OperatorCommandParser::usage(); }
// Some refusals carry the full usage text after their sentence, joined by a single line feed.
// Messages are compared whole, so the joint has to match exactly.
std::string withUsage(const std::string& sentence) { return sentence + "\n" + usage(); }

// One row of the refusal table. The words start at the subcommand, without the program name or the
// word operator, and an empty list stands for no subcommand at all.
struct RefusalCase {
    // Printed only when the row fails, to tell which of the many rows it was.
    const char* situation;
    Words words;
    // A std::string, not a literal, because many expected messages are put together at run time
    // from the usage text.
    std::string message;
};

// Several rows hold more than one fault, so they also fix which one is answered first. With ingest
// --as a --as b there is no source either, yet the repeated option is reported. With transfer, a
// last word --bogus is refused for its missing argument, and only --bogus x is called an unknown
// option. Ingest differs: a last word hetzner is unknown at once. Reordering the parser's checks
// can therefore fail rows whose sentences did not change.
TEST(OperatorCommandParser, RefusesEachFaultWithItsSentence) {
    // Shared by the two incident rows, one with the wrong case and one without the prefix. Neither
    // gives --as or a source, so the shape must be answered before those are missed.
    const std::string incidentShape = "An incident id looks like inc-YYYYMMDD-xxxxxxxx";
    const std::vector<RefusalCase> cases = {
        {"no subcommand", {}, usage()},
        {"an unknown subcommand", {"help"}, usage()},
        {"a subcommand in another case", {"LIST"}, usage()},
        {"list with a word more", {"list", "extra"}, "operator list accepts no additional options"},
        {"read without a name", {"read"}, withUsage("Missing operator credential name")},
        {"read with an option", {"read", "hetzner-cloud-token", "--json"}, "operator read accepts no additional options"},
        {"read of an internal-operation credential",
         {"read", "release-signing"},
         "release-signing is available only through its declared internal operation; operator read is refused"},
        {"prove without a name", {"prove"}, withUsage("Missing operator credential name")},
        {"prove with an option", {"prove", "hetzner-cloud-token", "x"}, "operator prove accepts no additional options"},
        {"exec without the separator", {"exec", "hetzner-cloud-token", "cmd"}, OperatorCommandParser::execUsage()},
        {"exec with an option for a name", {"exec", "-x", "--", "cmd"}, OperatorCommandParser::execUsage()},
        {"exec without a command", {"exec", "hetzner-cloud-token", "--"}, OperatorCommandParser::execUsage()},
        {"exec of an internal-operation credential",
         {"exec", "release-signing", "--", "cat"},
         "release-signing is available only through its declared internal operation; operator exec is refused"},
        {"set without a name", {"set"}, withUsage("Missing operator credential name")},
        {"set with an option lacking its value", {"set", "hetzner-cloud-token", "--reason"}, "Missing argument after --reason"},
        {"set with a timeout below the range",
         {"set", "hetzner-cloud-token", "--timeout", "9.99"},
         "--timeout must be between 10 and 86400 seconds"},
        {"set with a timeout above the range",
         {"set", "hetzner-cloud-token", "--timeout", "86400.5"},
         "--timeout must be between 10 and 86400 seconds"},
        {"set with a timeout that is no number",
         {"set", "hetzner-cloud-token", "--timeout", "abc"},
         "--timeout must be between 10 and 86400 seconds"},
        {"set with an unknown option", {"set", "hetzner-cloud-token", "--value", "x"}, "Unknown option: --value"},
        {"ingest alone", {"ingest"}, withUsage("operator ingest requires --as <name>")},
        {"ingest without a source",
         {"ingest", "--as", "hetzner-cloud-token"},
         withUsage("operator ingest requires --from-file <path> or --from-stdin")},
        {"ingest with both sources",
         {"ingest", "--as", "hetzner-cloud-token", "--from-stdin", "--from-file", "/x"},
         "operator ingest accepts exactly one of --from-file or --from-stdin"},
        {"ingest with --as twice", {"ingest", "--as", "a", "--as", "b"}, "--as may be provided once"},
        {"ingest with --from-stdin twice", {"ingest", "--from-stdin", "--from-stdin"}, "--from-stdin may be provided once"},
        {"ingest with --json-pointer last", {"ingest", "--as", "a", "--json-pointer"}, "Missing argument after --json-pointer"},
        {"ingest with an unknown word", {"ingest", "--as", "a", "hetzner"}, "Unknown option: hetzner"},
        {"ingest with an incident id in upper case", {"ingest", "--supersedes-incident", "INC-1"}, incidentShape},
        {"ingest with an incident id without the prefix", {"ingest", "--supersedes-incident", "20260817-7b9056af"}, incidentShape},
        {"transfer alone", {"transfer"}, withUsage("operator transfer requires --key <name> and --to <destination-id>")},
        {"transfer with a lone unknown word", {"transfer", "--key", "hetzner-cloud-token", "--bogus"}, "Missing argument after --bogus"},
        {"transfer with an unknown option", {"transfer", "--key", "hetzner-cloud-token", "--bogus", "x"}, "Unknown option: --bogus"},
        {"transfer with --to twice", {"transfer", "--to", "a", "--to", "b"}, "--to may be provided once"},
        {"browser-capture with too few words",
         {"browser-capture", "hetzner-cloud-token", "--provider"},
         "Usage: vantle operator browser-capture <name> [options]"},
        {"sign-release alone", {"sign-release"}, withUsage("operator sign-release requires --platform, --version, and --artifact")},
        {"sign-release for a platform in another case",
         {"sign-release", "--platform", "MacOS", "--version", "1.2.3", "--artifact", "/a.zip"},
         "--platform must be macos, windows or linux"},
        {"sign-release of a linux tarball",
         {"sign-release", "--platform", "linux", "--version", "1.2.3", "--artifact", "/a.tar.gz"},
         "A linux release artifact must be a .zip"},
        {"sign-release with a short version",
         {"sign-release", "--platform", "macos", "--version", "1.2", "--artifact", "/a.zip"},
         "--version must be a semantic x.y.z version"},
        {"sign-release with a relative artifact",
         {"sign-release", "--platform", "macos", "--version", "1.2.3", "--artifact", "a.zip"},
         "--artifact must be an absolute path"},
        {"sign-release of a windows zip",
         {"sign-release", "--platform", "windows", "--version", "1.2.3", "--artifact", "/a.zip"},
         "A windows release artifact must be a .exe"},
        {"sign-release of a macos exe",
         {"sign-release", "--platform", "macos", "--version", "1.2.3", "--artifact", "/a.exe"},
         "A macos release artifact must be a .zip"},
        {"sign-release with --version twice",
         {"sign-release", "--version", "1.2.3", "--version", "1.2.4"},
         "--version may be provided once"},
    };
    // EXPECT lets the remaining rows run after a failure. Words that parse give an empty optional,
    // which equals no message, so a row that stops being refused fails here too.
    for (const RefusalCase& c : cases) {
        EXPECT_EQ(refusal(c.words), c.message) << c.situation;
    }
}

// Covers the subcommands that take a credential name. Each row is otherwise well formed enough to
// reach the name lookup: exec has its separator and command, ingest has a source, and
// browser-capture has one word more than the row refused above for too few.
TEST(OperatorCommandParser, AnUnknownNameGetsTheCatalogsSentenceInEverySubcommand) {
    const std::vector<Words> cases = {
        {"read", "nope"},
        {"prove", "nope"},
        {"set", "nope"},
        {"exec", "nope", "--", "cat"},
        {"ingest", "--as", "nope", "--from-stdin"},
        {"transfer", "--key", "nope", "--to", "x"},
        {"browser-capture", "nope", "--provider", "x"},
    };
    for (const Words& words : cases) {
        const auto message = refusal(words);
        // ASSERT, not EXPECT, because the next line dereferences the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(message) << words.front();
        // Only the start of the sentence is compared, up to the first catalog name and its comma,
        // so names added later in the list do not disturb this test.
        EXPECT_TRUE(message->starts_with("Unknown operator credential 'nope'; expected one of: cloudflare-api-token, ")) << *message;
    }
}

TEST(OperatorCommandParser, YieldsTheCommandOfEachSubcommand) {
    EXPECT_EQ(OperatorCommandParser::parse({"list"}).kind, OperatorCommand::Case::list);

    const OperatorCommand read = OperatorCommandParser::parse({"read", "hetzner-cloud-token"});
    EXPECT_EQ(read.kind, OperatorCommand::Case::read);
    // The name typed on the command line and the account it resolves to are different strings; the
    // catalog entry links them.
    EXPECT_EQ(read.credential->account, "operator:hetzner:cloud-token");

    // With no options, set fills in the reason from the entry's display label, and the timeout of
    // 900 lies inside the accepted 10 to 86400.
    const OperatorCommand defaults = OperatorCommandParser::parse({"set", "hetzner-cloud-token"});
    EXPECT_EQ(defaults.reason, "Store the " + defaults.credential->displayLabel + " on this computer");
    EXPECT_EQ(defaults.requester, "Local AI agent");
    EXPECT_EQ(defaults.timeout, 900);

    // For set, a repeated option is allowed and the last one wins: reason a then b gives b.
    // Ingest, transfer and sign-release refuse repeats instead. The final timeout of 86400 shows
    // that the upper bound itself is accepted, where 86400.5 is refused.
    const OperatorCommand set = OperatorCommandParser::parse(
        {"set", "hetzner-cloud-token", "--reason", "a", "--reason", "b", "--timeout", "10", "--timeout", "86400", "--harness", "codex"});
    EXPECT_EQ(set.reason, "b");
    EXPECT_EQ(set.timeout, 86400);
    EXPECT_EQ(set.origin.harness, "codex");
    // A value is taken whatever it looks like, even an option.
    EXPECT_EQ(OperatorCommandParser::parse({"set", "hetzner-cloud-token", "--reason", "--timeout"}).reason, "--timeout");

    // The pointer comes before the file it belongs to, so the parser cannot tie the two together
    // until it has read both. The relative path is kept as typed, unlike a release artifact, which
    // must be absolute.
    const OperatorCommand fromFile =
        OperatorCommandParser::parse({"ingest", "--json-pointer", "/token", "--from-file", "relative/path", "--as", "hetzner-cloud-token"});
    EXPECT_EQ(fromFile.source, OperatorIngestSource::file("relative/path", "/token"));
    EXPECT_EQ(fromFile.supersedesIncident, std::nullopt);
    const OperatorCommand fromStdin = OperatorCommandParser::parse(
        {"ingest", "--as", "hetzner-cloud-token", "--from-stdin", "--supersedes-incident", "inc-20260817-7b9056af"});
    EXPECT_EQ(fromStdin.source, OperatorIngestSource::standardInput());
    EXPECT_EQ(fromStdin.supersedesIncident, "inc-20260817-7b9056af");

    // Only the first -- separates the name from the command. The second belongs to the command and
    // must reach it untouched.
    const OperatorCommand exec = OperatorCommandParser::parse({"exec", "hetzner-cloud-token", "--", "hcloud", "--", "x"});
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(exec.command, (Words{"hcloud", "--", "x"}));

    // Options may come in either order, and the destination is passed through as given; parsing
    // does not turn down an arbitrary word.
    const OperatorCommand transfer = OperatorCommandParser::parse({"transfer", "--to", "somewhere", "--key", "hetzner-cloud-token"});
    EXPECT_EQ(transfer.destinationId, "somewhere");

    // The extension is matched without regard to case, so .ZIP passes for macos and the path keeps
    // its spelling. The platform word is stricter: MacOS is refused above.
    const OperatorCommand release =
        OperatorCommandParser::parse({"sign-release", "--platform", "macos", "--version", "1.2.3-beta.1", "--artifact", "/tmp/App.ZIP"});
    EXPECT_EQ(release.kind, OperatorCommand::Case::signRelease);
    EXPECT_EQ(release.artifactPath, "/tmp/App.ZIP");
}

// The version is checked in one pass: a version of any length is answered, never a crash (a
// matcher that recursed per character ended the tool on 100,000 digits).
TEST(OperatorCommandParser, SignReleaseVersionsOfEveryShapeAndLength) {
    // Platform and artifact are held valid, so the version alone decides the verdict. The declared
    // return type matters: it copies the what() text into a string before the exception is
    // destroyed, where a deduced type would return a dangling pointer. An exception other than
    // CredentialError escapes and fails the test.
    const auto verdict = [](const std::string& version) -> std::string {
        try {
            OperatorCommandParser::parse({"sign-release", "--platform", "macos", "--version", version, "--artifact", "/tmp/App.zip"});
            return "accepted";
        } catch (const CredentialError& error) {
            return error.what();
        }
    };
    const std::string refused = "--version must be a semantic x.y.z version";
    // In 1.2.3--. the first hyphen opens the tail and the remaining hyphen and dot are its
    // content, while 1.2.3- leaves the tail empty and is refused. The line feed row guards against
    // matchers whose end anchor also matches before a final newline. Parts of 100,000 digits are
    // accepted, so they must not be converted to a fixed-width integer. The last row puts its bad
    // character at the very end, so the whole tail has to be read before refusing.
    const struct {
        const char* situation;
        std::string version;
        std::string verdict;
    } cases[] = {
        {"plain", "10.20.30", "accepted"},
        {"a pre-release", "1.2.3-rc.1", "accepted"},
        {"build metadata", "1.2.3+build-7.A", "accepted"},
        {"a tail of hyphens and dots", "1.2.3--.", "accepted"},
        {"an empty tail", "1.2.3-", refused},
        {"a tail with an underscore", "1.2.3-a_b", refused},
        {"a fourth part", "1.2.3.4", refused},
        {"an empty part", "1..3", refused},
        {"a letter in a part", "1.2a.3", refused},
        {"a trailing line feed", "1.2.3\n", refused},
        {"empty", "", refused},
        {"100,000 digits", std::string(100000, '1'), refused},
        {"100,000 digits in each part", std::string(100000, '1') + "." + std::string(100000, '2') + "." + std::string(100000, '3'),
         "accepted"},
        {"a pre-release of 200,000 characters", "1.2.3-" + std::string(200000, 'a'), "accepted"},
        {"a pre-release of 200,000 characters ending badly", "1.2.3-" + std::string(200000, 'a') + "!", refused},
    };
    // The verdicts are compared, not the versions, so a failure prints a short sentence and not
    // hundreds of thousands of characters.
    for (const auto& c : cases) EXPECT_EQ(verdict(c.version), c.verdict) << c.situation;
}

// Checks chosen fragments, not the whole text, so wording between them can change freely.
TEST(OperatorCommandParser, TheUsageTextListsEveryFormAndEveryCatalogName) {
    const std::string& text = usage();
    EXPECT_TRUE(text.starts_with("Usage:\n  vantle request --project <project> --field <field>"));
    // The line feeds at both ends pin these as whole lines, with exec directly after read.
    EXPECT_NE(text.find("\n  vantle operator read <name>\n  vantle operator exec <name> -- <command> [args...]\n"), std::string::npos);
    EXPECT_NE(text.find("\n\nOperator credential names: cloudflare-api-token, github-operator-token, "), std::string::npos);
    // Together with the check before it, this fixes the first two names and the last name of the
    // catalog list, but not those between.
    EXPECT_NE(text.find(", atrium-twilio-token\n`operator set` opens the Vantle app prompt;"), std::string::npos);
    EXPECT_NE(text.find("(`python3 -`, `node -`, `bash -s`): there the credential becomes the program,"), std::string::npos);
    // No record of the developers' that a reader could not look up.
    EXPECT_EQ(text.find("inc-"), std::string::npos);
    // The text ends without a line feed, so whoever prints it must add one if it is wanted.
    EXPECT_TRUE(text.ends_with("\nExit codes: 0 completed, 1 operator lane failed, 2 terminal non-completed, 3 expired, 64 usage/IO"));
    // Both calls must give the same object, not just equal text, so references such as the one
    // held in this test stay valid across calls.
    EXPECT_EQ(&usage(), &OperatorCommandParser::usage());
}

}  // namespace
}  // namespace vantle
