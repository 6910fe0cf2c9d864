// The `vantle keys` grammar: each situation gives exactly one command or exactly one sentence.

#include "VantleDocuments/DocumentRuleError.h"
#include "VantleProjectProtocol/ProjectKeyError.h"
#include "VantleProjectProtocol/KeysCommandParser.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantle {
namespace {

using Words = std::vector<std::string>;

// A digest of valid shape, so the rows that use it are refused for another reason, such as giving
// it twice.
const std::string digest = "sha256:" + std::string(64, 'a');

// Turns a parse into text, so that one table can compare refusals. Both error types must also
// carry the kind invalid; an exception of another type escapes and fails the test.
std::string refusal(const Words& words) {
    try {
        KeysCommandParser::parse(words);
    } catch (const ProjectKeyError& error) {
        EXPECT_EQ(error.kind(), ProjectKeyError::Case::invalid);
        return error.what();
    } catch (const DocumentRuleError& error) {  // the origin options' own refusals
        EXPECT_EQ(error.kind(), DocumentRuleError::Case::invalid);
        return error.what();
    }
    // Reached when the words were accepted. No expected sentence equals this marker, so a row that
    // should be refused but parses shows up as a plain mismatch.
    return "<parsed>";
}

// Missing words are answered with the sentence, a line break and the whole usage text; a word that
// is present but wrong mostly gets the sentence alone. The table below pins which situation gets
// which form.
std::string withUsage(const std::string& sentence) { return sentence + "\n" + KeysCommandParser::usage(); }

// The rows also fix the order of the checks. After "rename demo OLD NEW", options are read as name
// and value pairs: "extra" alone has no value and gives "Missing argument after extra", while
// "extra more" forms a pair and gives "Unknown option: extra". The same rule explains the two
// answers for a project word before and after --plan. In the timeout rows, 86400.5 must be
// refused, so cutting off the fraction before the range check would let it through.
TEST(KeysCommandParser, UsageSentences) {
    const std::string& usage = KeysCommandParser::usage();
    const struct {
        const char* situation;
        Words words;
        std::string sentence;
    } cases[] = {
        {"no words", {}, usage},
        {"unknown subcommand", {"delete", "demo"}, usage},
        {"authorize alone", {"authorize"}, withUsage("Missing project id")},
        {"authorize, bad project", {"authorize", "de mo"}, "The project id is invalid"},
        {"authorize, project word before --plan", {"authorize", "demo", "--plan", "p.json"}, "Unknown option: demo"},
        {"authorize, project word after --plan", {"authorize", "--plan", "p.json", "demo"}, "Missing argument after demo"},
        {"set without field", {"set", "demo"}, withUsage("Missing project id or field name")},
        {"set, bad field", {"set", "demo", "API KEY"}, "The field name is invalid"},
        {"set, unknown option", {"set", "demo", "API_KEY", "--value", "x"}, "Unknown option: --value"},
        {"set, option without value", {"set", "demo", "API_KEY", "--reason"}, "Missing argument after --reason"},
        {"set, second origin option", {"set", "demo", "API_KEY", "--session", "s1", "--session", "s2"}, "--session may be provided once"},
        {"generate without field", {"generate", "demo"}, withUsage("Missing project id or field name")},
        {"generate, two policies",
         {"generate", "demo", "K", "--policy", "hex-key", "--policy", "api-token"},
         "--policy may be provided once"},
        {"generate with --plan is no plan", {"generate", "demo", "K", "--plan", "p.json"}, "Unknown option: --plan"},
        {"generate, policy without value", {"generate", "demo", "K", "--policy"}, "Missing argument after --policy"},
        {"rename short",
         {"rename", "demo", "OLD"},
         withUsage("Missing project id or field names \xE2\x80\x94 a rename is keys rename <project> <OLD_FIELD> <NEW_FIELD>")},
        {"rename to itself", {"rename", "demo", "OLD", "OLD"}, "A rename to the same field name moves nothing"},
        {"rename, bad new name", {"rename", "demo", "OLD", "N/W"}, "The field name is invalid"},
        {"rename, one extra word", {"rename", "demo", "OLD", "NEW", "extra"}, "Missing argument after extra"},
        {"rename, two extra words", {"rename", "demo", "OLD", "NEW", "extra", "more"}, "Unknown option: extra"},
        {"read with project only", {"read", "demo"}, withUsage("Missing project or field name")},
        {"read with --json", {"read", "demo", "API_KEY", "--json"}, "keys read accepts no additional options"},
        {"read, bad project", {"read", "de/mo", "API_KEY"}, "The project id is invalid"},
        {"list, --project last", {"list", "--project"}, "keys list accepts only --project <project> and --json"},
        {"list, two projects", {"list", "--project", "a", "--project", "b"}, "keys list accepts only --project <project> and --json"},
        {"list, unknown word", {"list", "--all"}, "keys list accepts only --project <project> and --json"},
        {"list, bad project", {"list", "--project", "-x"}, "The project id is invalid"},
        {"ingest without field", {"ingest", "demo"}, withUsage("Missing project id or field name")},
        {"ingest without source", {"ingest", "demo", "K"}, withUsage("keys ingest requires --from-file <path> or --from-stdin")},
        {"ingest, both sources",
         {"ingest", "demo", "K", "--from-file", "a", "--from-stdin"},
         "keys ingest accepts exactly one of --from-file or --from-stdin"},
        {"ingest, stdin twice", {"ingest", "demo", "K", "--from-stdin", "--from-stdin"}, "--from-stdin may be provided once"},
        {"ingest, file twice", {"ingest", "demo", "K", "--from-file", "a", "--from-file", "b"}, "--from-file may be provided once"},
        {"ingest, pointer twice",
         {"ingest", "demo", "K", "--from-stdin", "--json-pointer", "/a", "--json-pointer", "/b"},
         "--json-pointer may be provided once"},
        {"ingest, file without path", {"ingest", "demo", "K", "--from-file"}, "Missing argument after --from-file"},
        {"ingest, unknown option", {"ingest", "demo", "K", "--from-clipboard"}, "Unknown option: --from-clipboard"},
        {"batch ingest, stdin plan",
         {"ingest", "--plan", "-", "--from-stdin"},
         "Batch ingest requires one value-free plan file; stdin is reserved for values"},
        {"batch ingest, two plans",
         {"ingest", "--plan", "a", "--plan", "b", "--from-stdin"},
         "Batch ingest requires one value-free plan file; stdin is reserved for values"},
        {"batch ingest without --from-stdin",
         {"ingest", "--plan", "p.json"},
         withUsage("Batch ingest requires --plan <file> and --from-stdin")},
        {"batch ingest, stdin twice", {"ingest", "--plan", "p", "--from-stdin", "--from-stdin"}, "--from-stdin may be provided once"},
        {"batch ingest, bad digest",
         {"ingest", "--plan", "p", "--from-stdin", "--expected-digest", "sha256:ABC"},
         "A project key plan digest is sha256:<64 hexadecimal characters>"},
        {"batch ingest, two digests",
         {"ingest", "--plan", "p", "--from-stdin", "--expected-digest", digest, "--expected-digest", digest},
         "--expected-digest may be provided once"},
        {"batch ingest, unknown option", {"ingest", "--plan", "p", "--from-stdin", "--timeout", "60"}, "Unknown option: --timeout"},
        {"batch ingest, option without value", {"ingest", "--from-stdin", "--plan"}, "Missing argument after --plan"},
        {"plan without --plan", {"plan"}, withUsage("A project key plan needs --plan <file|->")},
        {"plan preview with --timeout", {"plan", "--plan", "p.json", "--timeout", "60"}, "Unknown option: --timeout"},
        {"plan preview with a digest", {"plan", "--plan", "p.json", "--expected-digest", digest}, "Unknown option: --expected-digest"},
        {"plan preview with an origin", {"plan", "--plan", "p.json", "--session", "s"}, "Unknown option: --session"},
        {"set plan, two plans", {"set", "--plan", "a", "--plan", "b"}, "--plan may be provided once"},
        {"set plan, two digests",
         {"set", "--plan", "a", "--expected-digest", digest, "--expected-digest", digest},
         "--expected-digest may be provided once"},
        {"set plan, bad digest",
         {"set", "--plan", "a", "--expected-digest", "sha256:abc"},
         "A project key plan digest is sha256:<64 hexadecimal characters>"},
        {"set plan, reason is not a plan option", {"set", "--plan", "a", "--reason", "r"}, "Unknown option: --reason"},
        {"timeout below 10", {"set", "demo", "K", "--timeout", "9.99"}, "--timeout must be between 10 and 86400 seconds"},
        {"timeout above 86400", {"set", "demo", "K", "--timeout", "86400.5"}, "--timeout must be between 10 and 86400 seconds"},
        {"timeout not a number", {"authorize", "demo", "--timeout", "soon"}, "--timeout must be between 10 and 86400 seconds"},
        {"timeout infinite", {"authorize", "demo", "--timeout", "inf"}, "--timeout must be between 10 and 86400 seconds"},
        {"plan timeout below 10", {"rename", "--plan", "a", "--timeout", "5"}, "--timeout must be between 10 and 86400 seconds"},
        {"browser-capture short", {"browser-capture", "demo", "K"}, "Usage: vantle keys browser-capture <project> <FIELD> [options]"},
        {"browser-capture-issuer without namespace",
         {"browser-capture-issuer"},
         "Usage: vantle keys browser-capture-issuer --namespace <id>"},
        {"browser-envelope without stdin flag",
         {"browser-envelope", "demo", "K"},
         "Usage: vantle keys browser-envelope <project> <FIELD> --request-stdin"},
        {"browser-connectors alone", {"browser-connectors"}, "Usage: vantle keys browser-connectors <trust|list|revoke> ..."},
        {"browser-connectors, unknown", {"browser-connectors", "forget"}, "Usage: vantle keys browser-connectors <trust|list|revoke> ..."},
        {"browser-connectors trust without --file",
         {"browser-connectors", "trust", "m.json"},
         "Usage: vantle keys browser-connectors trust --file <manifest.json>"},
        {"browser-connectors list with options", {"browser-connectors", "list", "--all"}, "keys browser-connectors list takes no options"},
        {"browser-connectors revoke, long provider",
         {"browser-connectors", "revoke", std::string(65, 'p')},
         "Usage: vantle keys browser-connectors revoke <provider>"},
    };
    // The check is non-fatal, so one run reports every row that differs, labelled with its
    // situation.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.words), c.sentence) << c.situation;
}

// Refusals built with withUsage end in this text, so a line break added here would change all of
// those sentences too.
TEST(KeysCommandParser, UsageTextEndsWithoutANewline) {
    const std::string& usage = KeysCommandParser::usage();
    EXPECT_TRUE(usage.starts_with("Usage:\n  vantle keys authorize <project> "));
    EXPECT_TRUE(usage.ends_with("4 partial (some rows landed, some are still pending), 64 usage/IO"));
}

TEST(KeysCommandParser, CommandsAndDefaults) {
    using Case = KeysCommand::Case;

    KeysCommand set = KeysCommandParser::parse({"set", "demo", "API_KEY"});
    EXPECT_EQ(set.kind, Case::set);
    EXPECT_EQ(set.project, "demo");
    EXPECT_EQ(set.field, "API_KEY");
    // With no --reason given, the sentence is built from the verb, the field and the project, so a
    // change of wording has to be made for each verb's default.
    EXPECT_EQ(set.reason, "Store API_KEY for the demo project on this computer");
    EXPECT_EQ(set.requester, "Local AI agent");
    // The default of 900 seconds lies inside the accepted range of 10 to 86400.
    EXPECT_EQ(set.timeout, 900);

    // Repeated --reason, --requester and --timeout: the last one counts. The bounds pass.
    KeysCommand repeated = KeysCommandParser::parse({"authorize", "demo", "--reason", "first", "--reason", "second", "--requester", "a",
                                                     "--requester", "b", "--timeout", "86400", "--timeout", "10"});
    // Taking the last value holds for these three options. --session and --policy behave
    // differently: the table above expects a second one to be refused.
    EXPECT_EQ(repeated.reason, "second");
    EXPECT_EQ(repeated.requester, "b");
    EXPECT_EQ(repeated.timeout, 10);
    // The upper bound needs its own parse, because in the words above 86400 is overwritten by the
    // later 10.
    EXPECT_EQ(KeysCommandParser::parse({"set", "demo", "K", "--timeout", "86400"}).timeout, 86400);
    EXPECT_EQ(KeysCommandParser::parse({"authorize", "demo"}).reason, "Authorize the demo project key store on this computer");

    KeysCommand generate = KeysCommandParser::parse({"generate", "demo", "K", "--reason", "why", "--policy", "hex-key"});
    EXPECT_EQ(generate.kind, Case::generate);
    EXPECT_EQ(generate.policy, "hex-key");
    EXPECT_EQ(generate.reason, "why");
    // Leaving out --policy selects this named policy, not an empty one, so code that receives the
    // command always finds a policy for generate.
    EXPECT_EQ(KeysCommandParser::parse({"generate", "demo", "K"}).policy, "machine-credential");
    EXPECT_EQ(KeysCommandParser::parse({"generate", "demo", "K"}).reason, "Generate K for the demo project on this computer");

    KeysCommand rename = KeysCommandParser::parse({"rename", "demo", "OLD", "NEW", "--session", "s-1"});
    EXPECT_EQ(rename.kind, Case::rename);
    // The new name goes into its own member, and the default reason below names both the old and
    // the new field.
    EXPECT_EQ(rename.to, "NEW");
    EXPECT_EQ(rename.origin.session, "s-1");
    EXPECT_EQ(rename.reason, "Rename OLD to NEW for the demo project on this computer");

    // --plan anywhere after authorize, set or rename selects the plan form of that verb.
    const struct {
        Words words;
        ProjectKeyPlanKind kind;
    } plans[] = {
        {{"authorize", "--plan", "-"}, ProjectKeyPlanKind::authorize},
        {{"set", "--timeout", "60", "--plan", "p.json"}, ProjectKeyPlanKind::set},
        {{"rename", "--expected-digest", digest, "--plan", "p.json"}, ProjectKeyPlanKind::rename},
    };
    // The three verbs end in the same command kind, so planKind is what still tells them apart. In
    // the last two rows another option comes before --plan, which shows that the whole list is
    // searched and not just the word after the verb.
    for (const auto& c : plans) {
        KeysCommand plan = KeysCommandParser::parse(c.words);
        EXPECT_EQ(plan.kind, Case::plan);
        EXPECT_EQ(plan.planKind, c.kind);
    }
    KeysCommand plan = KeysCommandParser::parse({"set", "--timeout", "60", "--plan", "p.json", "--harness", "Claude"});
    EXPECT_EQ(plan.path, "p.json");
    EXPECT_EQ(plan.timeout, 60);
    // No digest was given, and the member stays empty instead of holding an empty text, so a
    // caller can tell an unpinned plan from a pinned one.
    EXPECT_FALSE(plan.expectedDigest);
    // The harness name is put into lower case while parsing: Claude goes in and claude comes out.
    EXPECT_EQ(plan.origin.harness, "claude");

    // With ingest, --plan leads to a kind of its own, ingestPlan, and not to the plan kind of the
    // other verbs. The options come with --from-stdin first, so their order doesn't matter.
    KeysCommand batch = KeysCommandParser::parse({"ingest", "--from-stdin", "--plan", "p.json", "--expected-digest", digest});
    EXPECT_EQ(batch.kind, Case::ingestPlan);
    EXPECT_EQ(batch.path, "p.json");
    EXPECT_EQ(batch.expectedDigest, digest);

    KeysCommand preview = KeysCommandParser::parse({"plan", "--plan", "-"});
    EXPECT_EQ(preview.kind, Case::planPreview);
    // A preview may read its plan from standard input. Batch ingest refuses the same dash, because
    // there standard input carries the values.
    EXPECT_EQ(preview.path, "-");

    // The pointer comes before the file it applies to, so the parser has to collect both before it
    // can build the source.
    KeysCommand ingest = KeysCommandParser::parse({"ingest", "demo", "K", "--json-pointer", "/token", "--from-file", "s.json"});
    EXPECT_EQ(ingest.source, OperatorIngestSource::file("s.json", "/token"));
    EXPECT_EQ(KeysCommandParser::parse({"ingest", "demo", "K", "--from-stdin"}).source, OperatorIngestSource::standardInput());

    // A repeated --json is harmless and accepted, while a second --project is refused in the table
    // above, since two projects would contradict each other.
    KeysCommand list = KeysCommandParser::parse({"list", "--json", "--json", "--project", "demo"});
    EXPECT_EQ(list.kind, Case::list);
    EXPECT_EQ(list.project, "demo");
    // Without --project the member stays empty, which keeps "no project named" apart from a
    // project with some name.
    EXPECT_FALSE(KeysCommandParser::parse({"list"}).project);

    KeysCommand read = KeysCommandParser::parse({"read", "demo", "API_KEY"});
    EXPECT_EQ(read.kind, Case::read);
    EXPECT_EQ(read.field, "API_KEY");
}

TEST(KeysCommandParser, BrowserCaptureOptions) {
    // A flat list of names and values in turn. The helpers below rely on that layout, so an
    // addition must be a whole pair.
    const Words good = {"--provider", "github",    "--account", "me@example.com", "--connector-digest",       digest,     "--namespace",
                        "ns",         "--session", "s1",        "--origin",       "https://example.com:8443", "--target", "#token",
                        "--property", "inputValue"};
    BrowserCaptureCommandOptions options = BrowserCaptureCommandOptions::parse(good);
    // Parsing and writing back must give the same words in the same order, so this also ties the
    // order of the list above to what appArguments returns.
    EXPECT_EQ(options.appArguments(), good);

    // Gives a copy of the good words with one value replaced, so a refusal can be traced to that
    // value. Stepping by two visits names and skips values. An option name missing from the list
    // changes nothing, and the words would then parse.
    const auto with = [&](const std::string& option, const std::string& value) {
        Words words = good;
        for (std::size_t i = 0; i < words.size(); i += 2)
            if (words[i] == option) words[i + 1] = value;
        return words;
    };
    // Like refusal above, but for the options alone and without checking the error's kind. The
    // message is copied into a string because the error object ends with the catch block.
    const auto refused = [](const Words& words) {
        try {
            BrowserCaptureCommandOptions::parse(words);
        } catch (const ProjectKeyError& error) {
            return std::string(error.what());
        }
        return std::string("<parsed>");
    };
    // Two sentences divide the work: this one answers a missing option or a value that breaks its
    // rule, the next one a name that is repeated or unknown.
    const std::string invalid = "The browser capture options are incomplete or invalid";
    const std::string pairs = "Browser capture options must be unique name/value pairs";
    // An origin ends after the host or port, so even a single slash is too much, and http is
    // refused although the rest is well formed.
    EXPECT_EQ(refused(with("--origin", "https://example.com/")), invalid);
    EXPECT_EQ(refused(with("--origin", "http://example.com")), invalid);
    // An origin is a host, or a bracketed literal, and at most a port of 1 to 5 digits up to 65535.
    for (const std::string origin : {"https://example.com", "https://[::1]:443", "https://example.com:65535", "https://[fe80::1]"})
        EXPECT_EQ(refused(with("--origin", origin)), "<parsed>") << origin;
    // Near misses of the accepted forms: a colon without a port, brackets that are empty, unclosed
    // or followed by more text, 65536 as one above the highest port, a port of six digits, a
    // missing host, and a space or backslash inside the host.
    for (const std::string origin :
         {"https://example.com:", "https://[::1]:", "https://[]", "https://[::1", "https://[::1]x", "https://example.com:65536",
          "https://example.com:123456", "https://a:b:c", "https://", "https://:443", "https://ex ample.com", "https://a\\b.com"})
        EXPECT_EQ(refused(with("--origin", origin)), invalid) << origin;
    // The length of 64 is right, so the capital letters alone cause the refusal: the digest must
    // be in lower case.
    EXPECT_EQ(refused(with("--connector-digest", "sha256:" + std::string(64, 'A'))), invalid);
    EXPECT_EQ(refused(with("--property", "value")), invalid);
    // A line break inside the target is refused, so a target stays on one line.
    EXPECT_EQ(refused(with("--target", "a\nb")), invalid);
    EXPECT_EQ(refused(with("--account", std::string(255, 'a'))), invalid);
    // Cuts off --property together with its value. The rest is still made of whole pairs, which is
    // why the answer is the sentence about incomplete options and not the one about pairs.
    EXPECT_EQ(refused(Words(good.begin(), good.end() - 2)), invalid);
    Words twice = good;
    // The repeated pair has the same value as the first, and is refused all the same: a duplicate
    // is judged by its name, not by a conflict of values.
    twice.insert(twice.end(), {"--provider", "github"});
    EXPECT_EQ(refused(twice), pairs);
    Words outside = good;
    // A well-formed pair with an unknown name also gets the pairs sentence, so unknown options are
    // not passed over in silence.
    outside.insert(outside.end(), {"--extra", "x"});
    EXPECT_EQ(refused(outside), pairs);
}

}  // namespace
}  // namespace vantle
