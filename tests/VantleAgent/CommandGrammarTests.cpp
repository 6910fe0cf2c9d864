// The tool's grammar: every usage error keeps its sentence, and accepted commands carry exactly
// what their lanes and requests need.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vantle {
namespace {

using Words = std::vector<std::string>;
using VantleAgentCommand::parse;

// Reduces a parse to one string that tests can compare: the text of whatever std::exception parse
// throws, or the marker "<accepted>" when it returns. Since both outcomes are strings, a test can
// expect acceptance the same way, as the timeout bounds in RequestCarriesItsOptions do. Something
// thrown that is not a std::exception passes through and fails the calling test.
std::string failureOf(const Words& words) {
    try {
        (void)parse(words);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<accepted>";
}

// The three required options, once apiece, and nothing optional. Rows depend on that: adding an
// option here would turn a row that appends the same option into a repetition, and "request" alone
// would no longer show what is missing.
const Words request{"request", "--project", "web", "--field", "API_TOKEN", "--reason", "Deploy"};
// Works on a copy, so the shared words stay as they are for the next row. The extra words go last,
// behind a request that is complete without them, so a refusal comes from the extra words:
// "--project api" is the second --project, after "web".
Words requestWith(const Words& extra) {
    Words words = request;
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

// The sentence is compared for full equality, so it has to hold the whole message, any usage text
// included. The situation is printed only when a row fails.
struct Refusal {
    const char* situation;
    Words words;
    std::string sentence;
};

// Besides the wording, some rows fix which fault wins when words could be refused on two counts.
// "--colour" as the last word is a missing argument, but with "red" after it an unknown option, so
// the value is looked for before the name is judged. The second --from-peer value, " Bo", also
// starts with a space, yet the repetition is what gets reported.
TEST(CommandGrammar, RefusesEachFaultWithItsSentence) {
    const std::string update =
        "Usage: vantle update local <preflight|install> --artifact <absolute-zip> --manifest "
        "<absolute-json> [--wait <seconds>]";
    // Timeout and wait rows sit just outside their ranges (9 and 86401, 301), so moving a limit by
    // one breaks a row. "nan" has its own row because it can be read as a floating-point number,
    // and comparisons with a NaN are false, so a check of the form "below 10 or above 86400" alone
    // would let it through.
    const std::vector<Refusal> cases = {
        {"request alone", {"request"}, "--project, --field, and --reason are required"},
        {"timeout below range", requestWith({"--timeout", "9"}), "--timeout must be between 10 and 86400 seconds"},
        {"timeout above range", requestWith({"--timeout", "86401"}), "--timeout must be between 10 and 86400 seconds"},
        {"timeout not a number", requestWith({"--timeout", "abc"}), "--timeout must be between 10 and 86400 seconds"},
        {"timeout not finite", requestWith({"--timeout", "nan"}), "--timeout must be between 10 and 86400 seconds"},
        {"unknown option last", requestWith({"--colour"}), "Missing argument after --colour"},
        {"unknown option with value", requestWith({"--colour", "red"}), "Unknown option: --colour"},
        {"project twice", requestWith({"--project", "api"}), "--project may be provided once"},
        {"replace-existing twice", requestWith({"--replace-existing", "0123456789ab", "--replace-existing", "0123456789ab"}),
         "--replace-existing may be provided once"},
        {"key id not hex", requestWith({"--replace-existing", "xyz"}),
         "Secret replacement requires the current 12-character hexadecimal key identity"},
        {"rotate and replace", requestWith({"--generate", "--rotate", "--replace-existing", "0123456789ab"}),
         "Use --replace-existing to bind a known key identity, or --rotate to have Vantle bind the live one; never both"},
        {"generate twice", requestWith({"--generate", "--generate"}), "--generate may be provided once"},
        {"generation options without generate", requestWith({"--rotate"}),
         "--policy, --destination, and --rotate describe a value Vantle mints; add --generate"},
        {"peer and generate", requestWith({"--from-peer", "Ana", "--generate"}), "--from-peer and --generate cannot be combined"},
        {"peer twice", requestWith({"--from-peer", "Ana", "--from-peer", " Bo"}), "--from-peer may be provided once"},
        {"peer name with spaces around", requestWith({"--from-peer", " Ana"}), "--from-peer names a group party by display name"},
        {"session twice", requestWith({"--session", "s1", "--session", "s2"}), "--session may be provided once"},
        {"request status without value", {"request", "status", "--project"}, "Usage: vantle request status [--project <project>]"},
        {"request status extra", {"request", "status", "extra"}, "Usage: vantle request status [--project <project>]"},
        {"fleet status now", {"fleet", "status", "now"}, "Usage: vantle fleet status"},
        {"update local four words", {"update", "local", "install", "--artifact", "/a.zip"}, update},
        {"update local wait above range",
         {"update", "local", "install", "--artifact", "/a.zip", "--manifest", "/m.json", "--wait", "301"},
         "--wait must be between 5 and 300 seconds"},
        {"update local unknown option",
         {"update", "local", "install", "--artifact", "/a.zip", "--manifest", "/m.json", "--x", "1"},
         "Unknown update option: --x"},
        {"update local artifact twice",
         {"update", "local", "install", "--artifact", "/a.zip", "--artifact", "/b.zip", "--manifest", "/m.json"},
         "--artifact may be provided once"},
        {"update local without manifest",
         {"update", "local", "preflight", "--artifact", "/a.zip", "--wait", "9"},
         "Local update requires --artifact and --manifest"},
        {"update local relative artifact",
         {"update", "local", "install", "--artifact", "a.zip", "--manifest", "/m.json"},
         "The local private-update request is malformed"},
        {"assist ssh option before name",
         {"assist", "ssh", "-x", "host"},
         "Usage: vantle assist ssh <name> [--print] [--] [remote command...]"},
        {"phrase receipt expect alone",
         {"phrase", "receipt", "--expect", "sha256:00"},
         "Usage: vantle phrase receipt [--project <name>] [--expect <sha256:...>]"},
        {"phrase create nothing", {"phrase", "create"}, "Usage:\n  vantle phrase create (--personal | --project <name>)"},
        {"encrypt relative",
         {"encrypt", "--personal", "relative/path"},
         "Usage: vantle encrypt (--personal | --project <name>) <absolute-path>"},
        {"decrypt three words", {"decrypt", "/a", "b"}, "Usage: vantle decrypt <absolute-archive-path>"},
        {"request-auth option first", {"request-auth", "--group", "g"}, "request-auth requires a name and --group <project>"},
        {"request-access nothing", {"request-access"}, "request-access requires a name and --group <project>"},
        {"presence without list", {"presence"}, "Usage: vantle presence list [--group <project>]"},
        {"peer continuity without project",
         {"peer", "continuity", "--expected-group-id", "g"},
         "Usage: vantle peer continuity --project <project> [--expected-group-id <id>] [--expected-device-key-id <id>]"},
        {"peer nothing", {"peer"}, "Usage: vantle peer <status|continuity> ..."},
    };
    // EXPECT_EQ rather than ASSERT_EQ, so one changed sentence does not hide the rows after it.
    for (const auto& refusal : cases) EXPECT_EQ(failureOf(refusal.words), refusal.sentence) << refusal.situation;
}

// Each recovery refusal gives the forms of the subcommand typed; the command alone, all four.
TEST(CommandGrammar, RecoveryRefusalsGiveTheFormsOfTheSubcommandTyped) {
    // The two leading spaces belong to the form: the usage prints these lines indented, and the
    // search for a stray form below looks for that same indentation.
    const std::string status = "  vantle recovery status [--vault <absolute-path>] [--replication-receipt <absolute-path>]";
    const std::string plan = "  vantle recovery restore-plan [--vault <absolute-path>] [--replication-receipt <absolute-path>]";
    const std::string restore = "  vantle recovery restore [--vault <absolute-path>] [--dry-run]";
    const std::string rehearse = "  vantle recovery rehearse";
    // The refused rows use an option that a sibling subcommand takes, a relative path, or an
    // option without its value. For example, --dry-run belongs to restore, so both rehearse and
    // status refuse it, and --replication-receipt belongs to status and restore-plan, so restore
    // refuses it.
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"recovery"}, "Usage:\n" + status + "\n" + plan + "\n" + restore + "\n" + rehearse},
        {{"recovery", "rehearse", "--dry-run"}, "Usage:\n" + rehearse},
        {{"recovery", "status", "--dry-run"}, "Usage:\n" + status},
        {{"recovery", "restore", "--replication-receipt", "/r"}, "Usage:\n" + restore},
        {{"recovery", "restore-plan", "--vault", "relative"}, "Usage:\n" + plan},
        {{"recovery", "status", "--replication-receipt"}, "Usage:\n" + status},
    };
    for (const auto& [words, usage] : cases) {
        // The forms, then only the notes on that subcommand.
        const std::string failure = failureOf(words);
        // A prefix check, because notes may follow the forms. It cannot tell whether more forms
        // follow, which is why the next check is needed.
        EXPECT_TRUE(failure.starts_with(usage)) << failure;
        // The search starts where the expected text ends, since the expected forms would match it
        // themselves. If a status refusal went on to the restore-plan form, the newline before
        // that form would stand exactly at usage.size() and be found.
        EXPECT_EQ(failure.find("\n  vantle recovery ", usage.size()), std::string::npos) << failure;
    }
}

TEST(CommandGrammar, UnknownWordsAreNamedAndHelpIsAQuery) {
    const std::string usage = VantleAgentCommand::topLevelUsage();
    ASSERT_TRUE(usage.starts_with("Usage:\n  vantle request --project <project>"));
    // The usage is longer than an error may be, so a refusal that carried it would lose its end.
    // The next line shows that parse itself throws it uncut when there are no words.
    EXPECT_GT(usage.size(), VantleAgentCommand::maximumErrorCharacters);
    EXPECT_EQ(failureOf({}), usage);
    // An unknown command is named as typed, with the commands there are, in a sentence short
    // enough to be read whole (the top-level usage is cut at the refusal's length).
    for (const Words& words : std::vector<Words>{{"Phrase", "status"}, {"--Help"}, {"extra", "--help"}, {"extra", "--version"}}) {
        // The word is expected back as typed: "Phrase" keeps its capital and is not taken for the
        // phrase command, and "--Help" is not taken for --help.
        const std::string failure = failureOf(words);
        EXPECT_TRUE(failure.starts_with("Unknown command \u201c" + words.front() + "\u201d. The commands are: request, phrase, "))
            << failure;
        // The prefix above covers just the first two commands. A comma on both sides asks for
        // "keys" as an entry of its own further down the list.
        EXPECT_NE(failure.find(", keys, "), std::string::npos) << failure;
        EXPECT_TRUE(failure.ends_with(".\n`vantle help <command>` prints the usage of one.")) << failure;
        // size() counts bytes, and the curly quotes take three bytes apiece in UTF-8. A message
        // has at least as many bytes as characters, so passing here means it also fits a limit
        // counted in characters.
        EXPECT_LT(failure.size(), VantleAgentCommand::maximumErrorCharacters) << failure;
    }
    // The words after the help word are its topic, the first two at most; after a command's
    // word or its subcommand word, --help or -h asks for that command's usage.
    const std::vector<std::pair<Words, Words>> queries = {
        {{"--help"}, {}},
        {{"-h", "bulk"}, {"bulk"}},
        {{"help", "keys", "read", "more"}, {"keys", "read"}},
        {{"keys", "--help"}, {"keys"}},
        {{"keys", "read", "-h"}, {"keys", "read"}},
        {{"credential", "--help", "risk"}, {"credential"}},
        {{"recovery", "restore", "--help", "--vault", "/v"}, {"recovery", "restore"}},
    };
    // Comparing whole commands checks the alternative and its topic together. In {"credential",
    // "--help", "risk"} the word behind the flag is dropped, while in {"help", "keys", "read",
    // "more"} the two words behind "help" are kept and "more" is dropped.
    for (const auto& [words, topic] : queries) EXPECT_EQ(parse(words), AgentCommand(HelpQuery{topic})) << words.front();
    // Further on, --help is a word of the command: the reason of a request, the command exec runs.
    EXPECT_FALSE(std::holds_alternative<HelpQuery>(parse({"operator", "exec", "hetzner-cloud-token", "--", "hcloud", "--help"})));
    // The "--" comes before --help here, so the flag belongs to the remote command and the parse
    // yields something other than a help query.
    EXPECT_FALSE(std::holds_alternative<HelpQuery>(parse({"assist", "ssh", "build-box", "--", "--help"})));
    // The topic is checked while parsing: an unknown one throws the same sentence as an unknown
    // command instead of giving a HelpQuery that fails later.
    EXPECT_TRUE(failureOf({"help", "nonsense"}).starts_with("Unknown command \u201cnonsense\u201d.")) << failureOf({"help", "nonsense"});
}

// A subcommand the command lacks is named with the ones it has; a fault of a known subcommand's
// words gives that subcommand's forms alone, never every form of the command; a refusal without
// a usage, and one of a command with no subcommands, stay as the grammar wrote them.
TEST(CommandGrammar, ARefusalNamesTheUnknownSubcommandAndShowsOnlyTheUsageMeant) {
    // The sentence is the complete message, so adding, removing or reordering a subcommand in a
    // command's usage means changing its row here.
    struct Case {
        Words words;
        std::string sentence;
    };
    const std::vector<Case> unknown = {
        {{"keys", "raed"},
         "Unknown keys subcommand \u201craed\u201d. The subcommands of keys are: authorize, set, generate, rename, plan, ingest, read, "
         "list, browser-envelope, browser-capture, browser-capture-issuer, browser-connectors.\n`vantle help keys <subcommand>` "
         "prints the usage of one."},
        // The subcommands of a group of choices, a placeholder nested in a choice passed over.
        {{"assist", "dance"},
         "Unknown assist subcommand \u201cdance\u201d. The subcommands of assist are: status, key, ssh, sweep, reprovision, cut, "
         "revoke-all.\n`vantle help assist <subcommand>` prints the usage of one."},
        {{"recovery", "explode"},
         "Unknown recovery subcommand \u201cexplode\u201d. The subcommands of recovery are: status, restore-plan, restore, "
         "rehearse.\n`vantle help recovery <subcommand>` prints the usage of one."},
    };
    // The failure label is the second word, the mistyped subcommand, so a row needs at least two
    // words.
    for (const Case& refusal : unknown) EXPECT_EQ(failureOf(refusal.words), refusal.sentence) << refusal.words[1];

    // The message has three parts in a fixed order: the fault, the form of `keys read` alone, then
    // after a blank line the note on that subcommand.
    EXPECT_EQ(failureOf({"keys", "read", "demo"}),
              "Missing project or field name\nUsage:\n  vantle keys read <project> <FIELD>\n\n`keys read` runs promptless and prints "
              "the value; every read is audited.");
    // --plan is given and --from-stdin is not, yet the sentence names both, since it states what
    // the subcommand requires rather than which part is absent.
    const std::string ingest = failureOf({"keys", "ingest", "--plan", "p"});
    EXPECT_TRUE(ingest.starts_with("Batch ingest requires --plan <file> and --from-stdin\nUsage:\n  vantle keys ingest ")) << ingest;
    // Looks for a sibling's form anywhere in the message, as the prefix check above says nothing
    // about what comes after the ingest form.
    EXPECT_EQ(ingest.find("vantle keys read"), std::string::npos) << ingest;
    // A path where a subcommand would stand is no subcommand, and an option after the word names none.
    EXPECT_EQ(failureOf({"decrypt", "/a", "b"}), "Usage: vantle decrypt <absolute-archive-path>");
    // request does have a subcommand, status, but a word that starts with dashes is not held
    // against it. The three required options are missing here too, so unknown options are reported
    // before required ones are asked for.
    EXPECT_EQ(failureOf({"request", "--colour", "red"}), "Unknown option: --colour");
}

// A command of the usage that this version does not carry is named as the person typed it, never
// by an app lane, once the words the tool can check are checked; nothing runs for it.
TEST(CommandGrammar, CommandsThisVersionDoesNotCarrySaySoByTheirTypedName) {
    struct Row {
        Words words;
        std::string command;
    };
    const std::vector<Row> rows = {};
    for (const Row& row : rows) {
        std::string said = "<ran>";
        try {
            (void)VantleAgentCommand::run(parse(row.words));
        } catch (const AgentBridgeError& error) {
            said = error.what();
        }
        EXPECT_EQ(said, "This version of Vantle has no '" + row.command + "' command.") << row.words.front();
    }
    // The words are still checked first where the tool knows them.
    EXPECT_EQ(failureOf({"encrypt", "--personal"}), "Usage: vantle encrypt (--personal | --project <name>) <absolute-path>");
}

// The infrastructure-control words are the family's own grammar; a deviation answers its usage.
TEST(CommandGrammar, InfrastructureControlTakesItsFamilysWords) {
    InfrastructureControlCommand authorize;
    // The expected command differs from a default one in its kind and includePublicKey alone.
    // --stdin is accepted among the words but shows up as no further difference.
    authorize.kind = InfrastructureControlCommand::Case::authorize;
    authorize.includePublicKey = true;
    EXPECT_EQ(parse({"infrastructure-control", "authorize", "--include-public-key", "--stdin"}),
              AgentCommand(InfrastructureControlAgentCommand{authorize}));
    // Left at its defaults on purpose of the comparison: the status words have to parse to exactly
    // a default-constructed command, so changing the type's default kind breaks this check.
    InfrastructureControlCommand status;
    EXPECT_EQ(parse({"infrastructure-control", "status"}), AgentCommand(InfrastructureControlAgentCommand{status}));
    // Without a subcommand the family's whole usage is the answer; with a known one, as on the
    // next line, just that subcommand's form.
    EXPECT_EQ(failureOf({"infrastructure-control"}), InfrastructureControlCommandParser::usage());
    EXPECT_EQ(failureOf({"infrastructure-control", "status", "--verbose"}), "Usage:\n  vantle infrastructure-control status");
    // "sign" is judged before the words behind it, so --stdin plays no part in the message.
    EXPECT_EQ(failureOf({"infrastructure-control", "sign", "--stdin"}),
              "Unknown infrastructure-control subcommand \u201csign\u201d. The subcommands of infrastructure-control are: authorize, "
              "identity, recovery-plan, status.\n`vantle help infrastructure-control <subcommand>` prints the usage of one.");
}

TEST(CommandGrammar, RequestCarriesItsOptions) {
    // --requester may be repeated and the last value wins, "Codex" over "First", unlike --project
    // or --session, whose repetition is refused. The other values are picked to show what parsing
    // changes: an uppercase key id, a capital in the harness and a fraction in the timeout.
    auto command = parse(requestWith({"--requester", "First", "--requester", "Codex", "--replace-existing", "0123456789AB", "--timeout",
                                      "120.9", "--harness", "Codex", "--session", "s-1"}));
    ASSERT_TRUE(std::holds_alternative<RequestArguments>(command));
    const auto& arguments = std::get<RequestArguments>(command);
    EXPECT_EQ(arguments.project, "web");
    EXPECT_EQ(arguments.field, "API_TOKEN");
    EXPECT_EQ(arguments.requester, "Codex");
    // The key id is lowercased on the way in, so "AB" at its end becomes "ab", and an uppercase id
    // is accepted as hexadecimal.
    EXPECT_EQ(arguments.expectedKeyId, "0123456789ab");
    EXPECT_DOUBLE_EQ(arguments.timeout, 120.9);
    // The harness is lowercased, while the requester above keeps "Codex" as typed.
    EXPECT_EQ(arguments.origin.harness, "codex");
    EXPECT_EQ(arguments.origin.session, "s-1");
    // The kind follows from which options were given: a key id to replace makes it a replacement,
    // --generate a generated secret, and neither an intake, as the two cases below show.
    EXPECT_EQ(arguments.kind(), AgentRequestKind::secretReplacement);

    auto plain = std::get<RequestArguments>(parse(request));
    // Neither --requester nor --timeout was given, so these are the defaults: this name and 900
    // seconds.
    EXPECT_EQ(plain.requester, "Local AI agent");
    EXPECT_DOUBLE_EQ(plain.timeout, 900);
    EXPECT_EQ(plain.kind(), AgentRequestKind::secretIntake);

    // Both ends of the range are accepted. With 9 and 86401 refused in the table of refusals, the
    // limits are fixed from both sides.
    for (const char* bound : {"10", "86400"}) EXPECT_EQ(failureOf(requestWith({"--timeout", bound})), "<accepted>") << bound;

    auto generated = std::get<RequestArguments>(parse(requestWith({"--generate"})));
    // ASSERT, because the lines below look inside the optional, and doing that on an empty one is
    // undefined. The size check guards the index 0 in the same way.
    ASSERT_TRUE(generated.generation);
    EXPECT_EQ(generated.kind(), AgentRequestKind::generatedSecret);
    ASSERT_EQ(generated.generation->destinations.size(), 1u);
    // No --destination was given, so the list is filled with one production destination made from
    // the request's own project and field.
    EXPECT_EQ(generated.generation->destinations[0], GeneratedSecretDestination::production("web", "API_TOKEN"));
}

TEST(CommandGrammar, BridgeRequestFollowsTheArguments) {
    // A timeout with a fraction shows that the expiry keeps it: 10.5 seconds have to become 10500
    // milliseconds, not 10000.
    auto arguments = std::get<RequestArguments>(parse(requestWith({"--timeout", "10.5"})));
    // The time is passed in rather than read inside bridgeRequest, which is what allows exact
    // comparisons of createdAt and expiresAt below.
    const BridgeDate now = std::chrono::system_clock::now();
    // This local hides the shared words of the same name for the rest of the test.
    AgentSecretRequest request = VantleAgentCommand::bridgeRequest(arguments, now);
    EXPECT_TRUE(AgentSecretRequest::isValidID(request.id));
    EXPECT_EQ(request.createdAt, now);
    EXPECT_EQ(request.expiresAt - now, std::chrono::milliseconds(10500));
    EXPECT_EQ(request.fields, Words{"API_TOKEN"});
    EXPECT_EQ(request.requester, "Local AI agent");
    ASSERT_TRUE(request.origin);
    EXPECT_TRUE(request.origin->harness);  // derived from the environment when not given
    EXPECT_NO_THROW(request.validate(now));
    // Same arguments, same moment, different id: the id cannot be computed from those two alone.
    EXPECT_NE(VantleAgentCommand::bridgeRequest(arguments, now).id, request.id);
}

TEST(CommandGrammar, TheWaitingLineNamesOnlyTheFieldsThereAre) {
    auto arguments = std::get<RequestArguments>(parse(requestWith({})));
    AgentSecretRequest request = VantleAgentCommand::bridgeRequest(arguments, std::chrono::system_clock::now());
    // The parsed project was "web". The line has to follow the request's current project and
    // fields, not the arguments it came from.
    request.project = "demo";
    const std::string after = ". The result will say whether it completed; press Ctrl+C to cancel.\n";
    struct Row {
        const char* situation;
        Words fields;
        std::string line;
    };
    // The " / " separator depends on there being a name to show. A list holding one empty name is
    // therefore treated like an empty list and gives "demo" with nothing after it.
    const std::vector<Row> rows = {
        {"one field", {"API_KEY"}, "Waiting for Vantle: demo / API_KEY" + after},
        {"two fields", {"A", "B"}, "Waiting for Vantle: demo / A, B" + after},
        {"an authorization, no field", {}, "Waiting for Vantle: demo" + after},
        {"an empty field", {""}, "Waiting for Vantle: demo" + after},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        request.fields = row.fields;
        EXPECT_EQ(VantleAgentCommand::waitingLine(request), row.line);
    }
}

TEST(CommandGrammar, SmallCommandsKeepTheirWords) {
    // The extra word is ignored here, whereas `fleet status` refuses one.
    EXPECT_EQ(parse({"show-setup", "anything"}), AgentCommand(RemoteCommand(RemoteCommand::Case::showSetup)));
    // `update` alone is a remote command; with "local" behind it the same word leads to
    // LocalPrivateUpdateArguments, checked at the end of this test.
    EXPECT_EQ(parse({"update"}), AgentCommand(RemoteCommand(RemoteCommand::Case::update)));
    EXPECT_EQ(parse({"fleet", "status"}), AgentCommand(FleetStatusCommand{}));
    // The command carries the words behind "status", so with none typed it holds an empty list
    // rather than the subcommand's name.
    EXPECT_EQ(parse({"request", "status"}), AgentCommand(RequestStatusCommand{Words{}}));
    EXPECT_EQ(parse({"request", "status", "--project", "web"}), AgentCommand(RequestStatusCommand{{"--project", "web"}}));
    EXPECT_EQ(parse({"presence", "list", "--group", "g"}), AgentCommand(PresenceCommand{{"--group", "g"}}));
    EXPECT_EQ(parse({"peer", "status", "Ana"}), AgentCommand(PeerStatusCommand{{"Ana"}}));
    EXPECT_EQ(parse({"derive", "--personal", "--purpose", "x"}), AgentCommand(DeriveCommand{{"--personal", "--purpose", "x"}}));
    // Unlike the peer status command above, this one keeps its subcommand word, "cut", at the
    // front of the carried words.
    EXPECT_EQ(parse({"assist", "cut", "g1", "--group", "p"}), AgentCommand(AssistCommand{{"cut", "g1", "--group", "p"}}));
    // A group command carries two things: the parsed form and the words as typed after "group".
    // "Ferrow" was not typed, so the parser fills it in, and it is absent from the words.
    EXPECT_EQ(parse({"group", "create", "Team", "--project", "p"}),
              AgentCommand(GroupAgentCommand{{GroupCommand::Create{"Team", "p", "Ferrow"}}, {"create", "Team", "--project", "p"}}));
    EXPECT_EQ(parse({"invite", "Ann", "--group", "demo"}), AgentCommand(InviteAgentCommand{{"Ann", "--group", "demo"}}));

    // "--" separates the tool's options from the remote command: --print before it sets printOnly,
    // and "-x" behind it is passed on. The same "-x" in front of the name is refused in the table
    // of refusals.
    auto ssh = std::get<AssistSSHArguments>(parse({"assist", "ssh", "host", "--print", "--", "-x"}));
    EXPECT_EQ(ssh.query, "host");
    EXPECT_TRUE(ssh.printOnly);
    EXPECT_EQ(ssh.remote, Words{"-x"});

    // The options come in the reverse of the order the usage shows, and both are still read.
    auto restore = std::get<RecoveryAgentCommand>(parse({"recovery", "restore", "--dry-run", "--vault", "/v"}));
    EXPECT_EQ(restore.kind, RecoveryAgentCommand::Case::restore);
    EXPECT_EQ(restore.vault, "/v");
    EXPECT_TRUE(restore.dryRun);

    // --expect is accepted together with --project; alone, it is refused.
    auto receipt = std::get<PhraseAgentCommand>(parse({"phrase", "receipt", "--project", "web", "--expect", "sha256:00"}));
    EXPECT_EQ(receipt.project, "web");
    EXPECT_EQ(receipt.expect, "sha256:00");
    EXPECT_EQ(std::get<PhraseAgentCommand>(parse({"phrase", "create", "--project", "web"})).domain, PhraseRootDomain("web"));
    EXPECT_EQ(std::get<EncryptArguments>(parse({"encrypt", "--personal", "/f"})).domain, PhraseRootDomain::personal());

    auto update =
        std::get<LocalPrivateUpdateArguments>(parse({"update", "local", "install", "--artifact", "/a.zip", "--manifest", "/m.json"}));
    // No --wait was typed, so this is the default, inside the accepted 5 to 300 seconds.
    EXPECT_DOUBLE_EQ(update.wait, 90);
    EXPECT_EQ(update.request.mode, LocalPrivateUpdateRequest::Mode::install);
    EXPECT_TRUE(update.request.requestId.starts_with("lupd_"));
    // The prefix "lupd_" takes 5 characters, which leaves 32 for the rest of the id: 5 + 32 = 37.
    EXPECT_EQ(update.request.requestId.size(), 37u);
    EXPECT_NO_THROW(update.request.validate());
}

TEST(CommandGrammar, PlanDocumentsComeWholeFromTheNamedFileOrStandardInput) {
    namespace fs = std::filesystem;
    const vantle::testing::TemporaryFolder temporary("vantle-plan", "/tmp");
    // A reference into temporary, so temporary has to stay alive for as long as folder is used.
    const fs::path& folder = temporary.path();
    // The length is explicit because a string built from the literal alone would end at the first
    // NUL. The JSON is 11 bytes, and the newline, NUL and 0xFF make 14; the fifteenth is the
    // literal's own closing NUL. No greater length would stay inside the literal, and a changed
    // text needs a new count.
    const std::string plan("{\"rows\":[]}\n\0\xff", 15);
    const std::string large(200000, 'p');  // more than one read's worth
    // The stream is a temporary, destroyed at the end of the statement, which flushes and closes
    // the file before anything reads it. Binary mode keeps the bytes unchanged.
    std::ofstream(folder / "plan.json", std::ios::binary) << plan;
    std::ofstream(folder / "large.json", std::ios::binary) << large;
    // Opening is what creates the file; nothing is written, so it stays at zero bytes.
    std::ofstream(folder / "empty.json").flush();
    fs::create_symlink(folder / "plan.json", folder / "link.json");
    fs::create_directory(folder / "folder");

    // Standard input, replaced for the call by a file.
    auto fromStandardInput = [&](const fs::path& source) -> std::string {
        // A second descriptor for the real standard input, so it can be put back once descriptor 0
        // has been pointed at the file.
        const int saved = ::dup(STDIN_FILENO);
        const int file = ::open(source.c_str(), O_RDONLY);
        ::dup2(file, STDIN_FILENO);
        ::close(file);
        // A stdio stream remembers that it reached its end even after the descriptor beneath it
        // changes. Without clearing that, a stdio read in a second call could report the end at
        // once.
        std::clearerr(stdin);
        // The result is stored instead of returned from inside the try, so that both paths reach
        // the lines that restore standard input.
        std::string outcome;
        try {
            outcome = stringOf(VantleAgentCommand::readPlanDocument("-"));
        } catch (const std::exception& error) {
            // The prefix keeps a refusal apart from a document that happens to hold the same text.
            outcome = std::string("refused: ") + error.what();
        }
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        // Drops the end-of-input mark left from reading the file, so it does not stick to the
        // restored standard input.
        std::clearerr(stdin);
        return outcome;
    };
    auto fromFile = [](const fs::path& path) -> std::string {
        try {
            return stringOf(VantleAgentCommand::readPlanDocument(path.string()));
        } catch (const std::exception& error) {
            return std::string("refused: ") + error.what();
        }
    };

    struct Case {
        const char* situation;
        std::string outcome;
        std::string expected;
    };
    const std::string unreadable = "refused: The bulk plan file could not be read: ";
    // The outcomes are computed while this list is built, and braced lists are evaluated from left
    // to right. The two standard-input rows therefore run one after the other, with the descriptor
    // restored in between. An empty file gets the same refusal as a missing one, path included,
    // while empty standard input has a sentence of its own.
    const std::vector<Case> cases = {
        {"a file, bytes as they are", fromFile(folder / "plan.json"), plan},
        {"a large file", fromFile(folder / "large.json"), large},
        {"a link to a file", fromFile(folder / "link.json"), plan},
        {"a missing file", fromFile(folder / "missing.json"), unreadable + (folder / "missing.json").string()},
        {"an empty file", fromFile(folder / "empty.json"), unreadable + (folder / "empty.json").string()},
        {"a folder", fromFile(folder / "folder"), unreadable + (folder / "folder").string()},
        {"standard input", fromStandardInput(folder / "large.json"), large},
        {"empty standard input", fromStandardInput(folder / "empty.json"), "refused: No bulk plan document arrived on stdin"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.situation;
}

TEST(CommandGrammar, ErrorMessagesAreCutAtTwoThousandCharacters) {
    using VantleAgentCommand::cutToCharacters;
    EXPECT_EQ(cutToCharacters(std::string(2000, 'a')), std::string(2000, 'a'));
    // One over the limit loses exactly one character, and no ellipsis is put in its place.
    EXPECT_EQ(cutToCharacters(std::string(2001, 'a')), std::string(2000, 'a'));
    // Characters, not bytes: 2001 two-byte letters keep 2000 of them whole.
    std::string letters;
    for (int i = 0; i < 2001; ++i) letters += "\xC3\xA9";
    // 2000 letters of 2 bytes are 4000 bytes. A cut at 2000 bytes would keep just 1000 letters.
    EXPECT_EQ(cutToCharacters(letters), letters.substr(0, 4000));
    // A letter with its combining accent counts once.
    std::string combined;
    for (int i = 0; i < 2001; ++i) combined += "e\xCC\x81";
    // One letter here is three bytes: "e" and a two-byte combining accent. 2000 of them are 6000
    // bytes; counting code points instead would stop after 1000 letters, at byte 3000.
    EXPECT_EQ(cutToCharacters(combined), combined.substr(0, 6000));
}

TEST(CommandGrammar, VersionQueryLooksAtTheFirstArgumentOnly) {
    using VantleAgentCommand::isVersionQuery;
    EXPECT_TRUE(isVersionQuery({"--version", "extra", "words"}));
    EXPECT_TRUE(isVersionQuery({"-v"}));
    EXPECT_TRUE(isVersionQuery({"version"}));
    EXPECT_FALSE(isVersionQuery({"extra", "--version"}));
    // An empty list has no first word to look at, so it has to be answered before that word is
    // read.
    EXPECT_FALSE(isVersionQuery({}));
    // The match is exact in case, as it is for "--Help" among the unknown commands.
    EXPECT_FALSE(isVersionQuery({"--Version"}));
}

}  // namespace
}  // namespace vantle
