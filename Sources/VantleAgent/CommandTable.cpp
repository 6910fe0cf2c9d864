// The rows of the tool's commands. Short grammars live in their row; the larger sub-grammars are
// in CommandGrammar.cpp.

#include "VantleAgent/CommandTable.h"

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleDeviceProtocol/GroupCommandParser.h"
#include "VantleDeviceProtocol/InviteCommandParser.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <algorithm>
#include <sstream>

namespace vantle::VantleAgentCommand {

namespace {

using Words = std::vector<std::string>;

// Being [[noreturn]], a call to it can end a function that returns an AgentCommand without a
// return after it. The sentence is copied into a std::string before the throw, so a caller may
// pass a temporary or the what() of an error being handled.
[[noreturn]] void refuse(std::string_view sentence) { throw AgentBridgeError::invalid(std::string(sentence)); }

// The words after the first `count`.
Words wordsAfter(const Words& words, std::size_t count) {
    // Without this guard, begin() + count could run past the end, which is undefined. With it, a
    // short command line gives an empty list: {"peer"} with a count of 2 yields {}.
    if (words.size() <= count) return {};
    return Words(words.begin() + static_cast<std::ptrdiff_t>(count), words.end());
}

// Used by `peer` in place of the row's usage when `peer continuity` lacks --project. As it holds
// just the continuity form, refusalFor finds nothing to narrow and leaves the message as it is.
const std::string_view peerContinuityUsage =
    "Usage: vantle peer continuity --project <project> [--expected-group-id <id>] [--expected-device-key-id <id>]";

// What follows the rows' synopsis lines in the top-level usage.
const std::string_view usageDescription =
    "A request asks the person at this computer for a value; the agent gets back a receipt that names what was "
    "stored, never the value. With --generate, Vantle mints the value itself and places it where --destination "
    "says. With --from-peer, a member of the project's group types the value on their own device.\n"
    "Credential plans, bulk hand-over and project-key plans are value-free documents that the person approves "
    "as a whole. Recovery commands report and rehearse personal recovery; restore needs the person's phrase.\n"
    "Group, presence, fleet and peer commands report custody groups and their devices; request-access asks a "
    "group for time-limited access. Assist commands manage the loopback SSH tunnel and its grants. Incident "
    "commands keep the register of leaked credentials. Infrastructure-control authorizes signers with the "
    "device-bound identity. --version prints this tool's version and warns when the installed app differs.\n"
    "`vantle help <command> [<subcommand>]`, or --help after a command's words, prints the usage of that command.";

// A named function and not a lambda like many of the rows' parsers, because isVersionQuery and
// refuseUnknownCommand recognise the version row by comparing its parse pointer with this one.
AgentCommand versionQuery(const CommandRow&, const Words&) { return VersionQuery{}; }

// Also serves as the mark of the help row: helpTopic, helpText and refuseUnknownCommand compare a
// row's parse pointer with it. It always yields a HelpQuery, which helpTopic relies on when it
// takes the topic out with std::get.
AgentCommand helpQuery(const CommandRow&, const Words& arguments) {
    Words topic = wordsAfter(arguments, 1);
    // A topic is a command and at most one subcommand; later words are dropped. `vantle help keys
    // read extra` gives {"keys", "read"}, and `vantle help` alone gives an empty topic, which
    // stands for the whole usage.
    if (topic.size() > 2) topic.resize(2);
    return HelpQuery{std::move(topic)};
}

// The bare word `help` is not accepted here. It asks for help only as the first argument, through
// the help row, so `vantle keys help` goes on to the grammar of `keys`.
bool isHelpWord(std::string_view word) { return word == "--help" || word == "-h"; }

// The whole usage of the commands whose grammar lives in a library of their own.
template <const std::string& (*usage)()>
const std::string& libraryUsage() {
    // The function is a template argument, so each usage gets a plain function of its own whose
    // address fits a row's help pointer. No copy is made: the reference is the library's own.
    return usage();
}
template <const std::string_view& usage>
const std::string& fixedUsage() {
    // Each usage given as a template argument has its own static copy, made on the first call. It
    // must be static because the caller gets a reference, and a std::string because that is what a
    // row's help returns.
    static const std::string text(usage);
    return text;
}
const std::string& infrastructureControlUsage() {
    static const std::string text(InfrastructureControlCommandParser::usage());
    return text;
}
// The layout of this text matters to usageParts. A line that starts with a backtick opens a new
// note, and for a subcommand only the note that opens with its name is printed, up to the next
// such line or an empty one. A continuation line must therefore not start with a backtick.
const std::string& recoveryHelp() {
    static const std::string text =
        std::string(recoveryUsage) +
        "\n\n"
        "`recovery restore` brings back every value of a personal recovery vault after the person types the backup's\n"
        "24 words (not a Recovery Phrase) in the recovery helper window, which needs this user's desktop session.\n"
        "Without one, restore from the Recovery window instead: Vantle's tray menu, Recovery, then Recovery backup and\n"
        "\u201cRestore " +
        std::string(PlatformWords::thisComputer) +
        "\u2026\u201d.\n"
        "The vault holds the operator credentials that exist nowhere else, not those an issuer re-issues (Cloudflare,\n"
        "GitHub, npm, Stripe \u2026): these stay behind, and the restore's last screen names them.\n"
        "`--dry-run` reads the 24 words at this terminal and checks them against the vault; it changes nothing.\n"
        "`recovery status` and `recovery restore-plan` report what the recovery folders hold; `rehearse` proves a restore\n"
        "would succeed without writing anything.";
    return text;
}

// The forms of a command's usage that begin with `prefix` ("vantle keys read"), with the lines
// that continue them; and its notes: for no subcommand every line that is no form, else the
// notes that begin with the subcommand ("`keys read` ..." up to the next note or empty line).
struct UsageParts {
    // Ready to print: the first line of each form is indented by two spaces, and its continuation
    // lines keep the indentation they had.
    std::vector<std::string> forms;
    // Lines as they stood in the text, with empty lines removed at both ends but kept in between.
    std::vector<std::string> notes;
};

// Reads the text line by line and remembers whether it is inside a form, whether that form is
// wanted, and whether it is inside a wanted note. Both lists may come back empty; callers take
// empty forms as "this text has nothing for that word" and fall back to a wider usage.
UsageParts usageParts(const std::string& text, const std::string& word, const std::string& subcommand) {
    const std::string prefix = "vantle " + word + (subcommand.empty() ? "" : " " + subcommand);
    // Matches whole words only: the start must be followed by a space or by the end of the line.
    // So "vantle recovery restore" does not pick up "vantle recovery restore-plan", nor "vantle
    // request" the forms of "vantle request-auth".
    auto begins = [](const std::string& line, const std::string& start) {
        return line.starts_with(start) && (line.size() == start.size() || line[start.size()] == ' ');
    };
    UsageParts parts;
    std::istringstream lines(text);
    std::string line;
    bool inForm = false, formKept = false, inNote = false;
    while (std::getline(lines, line)) {
        // On a blank line find_first_not_of gives npos, which substr would answer with an
        // exception; capped at the line's size, it gives an empty string.
        std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        // "Usage: " is 7 characters long, so "Usage: vantle fleet status" goes on as "vantle fleet
        // status" and is then treated like any other form.
        if (trimmed.starts_with("Usage: vantle ")) trimmed = trimmed.substr(7);  // a one-line usage
        if (trimmed == "Usage:") continue;
        // Tested before the continuation rule, so a line that starts with "vantle " opens a new
        // form however deep it is indented.
        if (trimmed.starts_with("vantle ")) {
            inForm = true;
            inNote = false;
            formKept = begins(trimmed, prefix);
            if (formKept) parts.forms.push_back("  " + trimmed);
            continue;
        }
        // A continuation needs at least four leading spaces and a form right before it. Those of
        // an unwanted form are skipped here too; otherwise they would end up among the notes.
        if (inForm && line.starts_with("    ")) {
            if (formKept) parts.forms.push_back(line);
            continue;
        }
        inForm = false;
        // With no subcommand every remaining line is a note, empty ones included, so the
        // paragraphs of the text stay apart.
        if (subcommand.empty()) {
            parts.notes.push_back(line);
            continue;
        }
        // A backtick at the start of a line decides anew whether a note is wanted, which also ends
        // the note before it.
        if (trimmed.starts_with("`")) {
            // Three spellings open the note of `keys read`: "`keys read --x`", where more words
            // follow inside the backticks, "`keys read`" and the short "`read`". The first test
            // needs a space after the name, so the closing backtick has to be covered by the other
            // two.
            inNote = begins(trimmed.substr(1), word + " " + subcommand) || trimmed.starts_with("`" + word + " " + subcommand + "`") ||
                     trimmed.starts_with("`" + subcommand + "`");
        } else if (trimmed.empty()) {
            inNote = false;
        }
        if (inNote) parts.notes.push_back(line);
    }
    while (!parts.notes.empty() && parts.notes.front().empty()) parts.notes.erase(parts.notes.begin());
    while (!parts.notes.empty() && parts.notes.back().empty()) parts.notes.pop_back();
    return parts;
}

AgentCommand group(const CommandRow&, const Words& arguments) {
    Words raw = wordsAfter(arguments, 1);
    // Parsed before raw is moved into the result: the command carries both the parsed form and the
    // words as typed, and a bad command line throws here.
    GroupCommand command = GroupCommandParser::parse(raw);
    return GroupAgentCommand{std::move(command), std::move(raw)};
}

// The invite lane parses its words again; here they are only checked, so that a bad invite never
// wakes the app.
AgentCommand invite(const CommandRow&, const Words& arguments) {
    Words raw = wordsAfter(arguments, 1);
    (void)InviteCommandParser::parse(raw);
    return InviteAgentCommand{std::move(raw)};
}

AgentCommand request(const CommandRow& row, const Words& arguments) {
    // The other forms of `request` go to parseRequest with the command word still in front, unlike
    // the grammars that get the words after it.
    if (arguments.size() < 2 || arguments[1] != "status") return parseRequest(arguments);
    Words raw = wordsAfter(arguments, 2);
    // `request status` takes either no further words or exactly --project and an identifier. A
    // lone --project, a third word or a malformed project falls through to the refusal with the
    // row's usage.
    if (raw.empty()) return RequestStatusCommand{raw};
    if (raw.size() == 2 && raw[0] == "--project" && AgentGrammar::isIdentifier(raw[1], 128)) return RequestStatusCommand{raw};
    refuse(row.usage);
}

// request-auth and request-access: a name first, never an option.
template <class Command>
AgentCommand namedGroupRequest(const CommandRow& row, const Words& arguments) {
    Words raw = wordsAfter(arguments, 1);
    // `vantle request-auth --group web` is refused here, since the first word has to be the name.
    // The usage sentences of these two rows hold no "Usage:", so refusalFor passes them on
    // unchanged.
    if (raw.empty() || raw.front().starts_with("--")) refuse(row.usage);
    return Command{raw};
}

AgentCommand presence(const CommandRow& row, const Words& arguments) {
    if (arguments.size() < 2 || arguments[1] != "list") refuse(row.usage);
    return PresenceCommand{wordsAfter(arguments, 2)};
}

AgentCommand fleet(const CommandRow& row, const Words& arguments) {
    // The count must be exactly two, so `vantle fleet status extra` is refused and the extra word
    // is not silently ignored.
    if (arguments.size() != 2 || arguments[1] != "status") refuse(row.usage);
    return FleetStatusCommand{};
}

AgentCommand peer(const CommandRow& row, const Words& arguments) {
    // A missing subcommand becomes an empty string, which matches neither name and so ends in the
    // same refusal as an unknown one.
    const std::string sub = arguments.size() < 2 ? std::string() : arguments[1];
    if (sub == "status") return PeerStatusCommand{wordsAfter(arguments, 2)};
    if (sub == "continuity") {
        Words raw = wordsAfter(arguments, 2);
        // Checks just that the option is present; its value travels in the command with the other
        // words.
        if (std::find(raw.begin(), raw.end(), "--project") == raw.end()) refuse(peerContinuityUsage);
        return PeerContinuityCommand{raw};
    }
    refuse(row.usage);
}

AgentCommand assist(const CommandRow& row, const Words& arguments) {
    if (arguments.size() < 2) refuse(row.usage);
    const std::string& sub = arguments[1];
    if (sub == "ssh") return parseAssistSSH(wordsAfter(arguments, 2));
    // Here the subcommand stays in front of the words, because one AssistCommand stands for all of
    // these and has nothing else to tell them apart. For `ssh` it is dropped, as parseAssistSSH
    // handles that one alone.
    if (sub == "status" || sub == "revoke-all" || sub == "sweep" || sub == "cut" || sub == "reprovision" || sub == "key")
        return AssistCommand{wordsAfter(arguments, 1)};
    refuse(row.usage);
}

AgentCommand update(const CommandRow&, const Words& arguments) {
    // A bare `vantle update` is the request for which runRemote first checks that a release server
    // is set. With further words it is a local update, and that grammar receives them from `local`
    // on.
    if (arguments.size() == 1) return RemoteCommand(RemoteCommand::Case::update);
    return parseLocalPrivateUpdate(wordsAfter(arguments, 1));
}

using enum CommandPhase;

// The order of the rows is the order of the top-level usage and of the list in an unknown-command
// refusal, where the first of a row's words is its name. A word should stand in one row only,
// since commandRow returns the first match. A row without help has its synopsis printed, and a row
// whose parser words its own refusals can leave usage empty.
std::vector<CommandRow> rows() {
    return {
        {.words = {"request"},
         .phase = afterMigrations,
         .parse = request,
         .usage = requestStatusUsage,
         .synopsis = {"vantle request --project <project> --field <field> --reason <reason> [--replace-existing "
                      "<current-key-id>] [--requester <label>] [--timeout <seconds>] [--harness <id>] [--model <text>] "
                      "[--origin-project <id>] [--session <id>]",
                      "vantle request --project <project> --field <field> --reason <reason> --generate [--policy <name>] "
                      "[--destination <spec>]... [--rotate | --replace-existing <current-key-id>]",
                      "vantle request --project <project> --field <field> --reason <reason> --from-peer <party> "
                      "[--replace-existing <current-key-id>] [--requester <label>] [--timeout <seconds>]",
                      "vantle request status [--project <project>]"},
         .summary = "Asks the person at this computer for a project's value and prints a receipt that never holds it."},
        {.words = {"phrase"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand { return parsePhrase(wordsAfter(arguments, 1)); },
         .usage = phraseUsage,
         .synopsis = {"vantle phrase status", "vantle phrase create (--personal | --project <name>)",
                      "vantle phrase receive (--personal | --project <name>)",
                      "vantle phrase receipt [--project <name>] [--expect <sha256:...>]"},
         .summary = "Creates, receives and reports a Recovery Phrase, your personal one or a project's."},
        {.words = {"encrypt"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand { return parseEncryptOperation(arguments); },
         .usage = encryptUsage,
         .synopsis = {"vantle encrypt (--personal | --project <name>) <absolute-folder>"},
         .summary = "Seals a folder into a Protected Files archive that a Recovery Phrase opens."},
        {.words = {"decrypt"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand { return parseDecryptOperation(arguments); },
         .usage = decryptUsage,
         .synopsis = {"vantle decrypt <absolute-archive.vtarchive>"},
         .summary = "Opens a Protected Files archive with the Recovery Phrase it was sealed to."},
        {.words = {"derive"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand { return DeriveCommand{wordsAfter(arguments, 1)}; },
         .usage = {},
         .synopsis = {"vantle derive (--personal | --project <name>) --purpose <purpose> --epoch <n> [--receipt]"},
         .summary = "Derives a key for a named purpose from a Recovery Phrase, without showing the phrase."},
        {.words = {"recovery"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand { return parseRecovery(wordsAfter(arguments, 1)); },
         .usage = recoveryUsage,
         .synopsis = {"vantle recovery status [--vault <path>] [--replication-receipt <path>]",
                      "vantle recovery restore-plan [--vault <path>] [--replication-receipt <path>]",
                      "vantle recovery restore [--vault <absolute-path>] [--dry-run]", "vantle recovery rehearse"},
         .help = recoveryHelp,
         .summary = "Reports, rehearses and restores personal recovery from its folders."},
        {.words = {"bulk"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand {
             return BulkCommandParser::parse(wordsAfter(arguments, 1));
         },
         .usage = {},
         .synopsis = {"vantle bulk <plan|submit|status|cancel> ..."},
         .help = libraryUsage<BulkCommandParser::usage>,
         .summary = "Hands many values over at once, under one value-free plan the person approves."},
        {.words = {"operator"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand {
             return OperatorCommandParser::parse(wordsAfter(arguments, 1));
         },
         .usage = {},
         .synopsis = {"vantle operator <set|read|exec|prove|list|ingest|browser-capture|transfer|sign-release> ...",
                      "vantle operator exec <name> -- <command> [args...]"},
         .help = libraryUsage<OperatorCommandParser::usage>,
         .summary = "Stores, reads and hands out your operator credentials, the tokens of the services you run."},
        {.words = {"keys"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand {
             return KeysCommandParser::parse(wordsAfter(arguments, 1));
         },
         .usage = {},
         .synopsis = {"vantle keys <authorize|set|generate|rename|plan|ingest|read|list> ...",
                      "vantle keys <browser-envelope|browser-capture|browser-capture-issuer|browser-connectors> ...",
                      "vantle keys <authorize|set> --plan <file|-> [--expected-digest <sha256:...>]",
                      "vantle keys ingest --plan <file> --from-stdin [--expected-digest <sha256:...>]"},
         .help = libraryUsage<KeysCommandParser::usage>,
         .summary = "Stores and reads a project's development keys once the person has authorized the project."},
        {.words = {"incident"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand {
             Words raw = wordsAfter(arguments, 1);
             // As with `group`, the parse has to come before raw is moved into the result.
             IncidentCommand command = IncidentCommandParser::parse(raw);
             return IncidentAgentCommand{std::move(command), std::move(raw)};
         },
         .usage = {},
         .synopsis = {"vantle incident <open|plan|apply|remediate|superseded|revoked|resolve|list|show|status> ..."},
         .help = libraryUsage<CredentialCommandParser::usage>,
         .summary = "Keeps the register of leaked credentials: opens, plans, records and resolves incidents."},
        {.words = {"credential"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand {
             return CredentialCommandParser::parse(wordsAfter(arguments, 1));
         },
         .usage = {},
         .synopsis = {"vantle credential <risk|fingerprint|compare|identify|probes|probe-scope|classify> ...",
                      "vantle credential plan --file <plan.json>",
                      "vantle credential apply --file <plan.json> [--expected-digest <sha256>]",
                      "vantle credential retire <custody:<p>:<FIELD> | operator:<name>> --reason <why>"},
         .help = libraryUsage<CredentialCommandParser::usage>,
         .summary = "Assesses credentials and applies the value-free plans that rotate or retire them."},
        {.words = {"infrastructure-control"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words& arguments) -> AgentCommand {
             // Turns the library's error into the tool's own. Without this, parse would rethrow it
             // with the library's type whenever it has nothing to narrow.
             try {
                 return InfrastructureControlAgentCommand{InfrastructureControlCommandParser::parse(wordsAfter(arguments, 1))};
             } catch (const InfrastructureControlError& error) {
                 refuse(error.what());
             }
         },
         .usage = {},
         .synopsis = {"vantle infrastructure-control authorize --stdin [--include-public-key]",
                      "vantle infrastructure-control identity <initialize|public-key|prove-non-exportable>",
                      "vantle infrastructure-control recovery-plan --current-pinned-root-key-id <kid>",
                      "vantle infrastructure-control status"},
         .help = infrastructureControlUsage,
         .summary = "Authorizes signers with the infrastructure-control identity, a key held in this computer's TPM."},
        {.words = {"group"},
         .phase = afterMigrations,
         .parse = group,
         .usage = {},
         .synopsis = {"vantle group <create|list|status|pair|retire-device> ..."},
         .help = fixedUsage<GroupCommandParser::usage>,
         .summary = "Creates and reports the groups of people whose computers share a project's secrets."},
        {.words = {"presence"},
         .phase = afterMigrations,
         .parse = presence,
         .usage = "Usage: vantle presence list [--group <project>]",
         .synopsis = {"vantle presence list [--group <project>]"},
         .summary = "Lists the devices of your groups and when each was last seen."},
        {.words = {"fleet"},
         .phase = afterMigrations,
         .parse = fleet,
         .usage = "Usage: vantle fleet status",
         .synopsis = {"vantle fleet status"},
         .summary = "Reports the custody state of your groups' devices."},
        {.words = {"peer"},
         .phase = afterMigrations,
         .parse = peer,
         .usage = "Usage: vantle peer <status|continuity> ...",
         .synopsis = {"vantle peer status [<name>] [--group <project>]",
                      "vantle peer continuity --project <project> [--expected-group-id <id>] [--expected-device-key-id <id>]"},
         .summary = "Reports a group member's devices, and whether this computer is still the device its group knows."},
        {.words = {"invite"},
         .phase = afterMigrations,
         .parse = invite,
         .usage = {},
         .synopsis = {"vantle invite <name> --group <project> [--request-access-days <n> [--reason <reason>]]"},
         .help = fixedUsage<InviteCommandParser::usage>,
         .summary = "Invites a person to a group and prints the code they join with."},
        {.words = {"request-auth"},
         .phase = afterMigrations,
         .parse = namedGroupRequest<RequestAuthCommand>,
         .usage = "request-auth requires a name and --group <project>",
         .synopsis = {"vantle request-auth <name> --group <project> [--reason <reason>]"},
         .summary = "Asks a member of a group to authorize a request of this computer."},
        {.words = {"request-access"},
         .phase = afterMigrations,
         .parse = namedGroupRequest<RequestAccessCommand>,
         .usage = "request-access requires a name and --group <project>",
         .synopsis = {"vantle request-access <name> --group <project> [--days <n>] [--reason <reason>] [--wait <seconds>]"},
         .summary = "Asks a group for time-limited access to a member's computer."},
        {.words = {"assist"},
         .phase = afterMigrations,
         .parse = assist,
         .usage = assistUsage,
         .synopsis = {"vantle assist <status|key|ssh|sweep|reprovision|cut <grantId> --group <p>|revoke-all>", "vantle assist key [--json]",
                      "vantle assist ssh <name> [--print] [--] [remote command...]", "vantle assist <sweep|reprovision> [--confirm]"},
         .summary = "Manages assisted access: the SSH tunnel to another computer of your group, and its grants."},
        {.words = {"update"},
         .phase = afterMigrations,
         .parse = update,
         .usage = updateLocalUsage,
         .synopsis = {"vantle update",
                      "vantle update local <preflight|install> --artifact <absolute-zip> --manifest <absolute-json> "
                      "[--wait <seconds>]"},
         .summary = "Asks the app to look for an update on the relay server (its tray menu shows the outcome), or installs a local update "
                    "archive."},
        {.words = {"show-setup"},
         .phase = afterMigrations,
         .parse = [](const CommandRow&, const Words&) -> AgentCommand { return RemoteCommand(RemoteCommand::Case::showSetup); },
         .usage = {},
         .synopsis = {"vantle show-setup"},
         .summary = "Opens the app's setup window."},
        // Only the first argument counts: `vantle --version extra words` is the version query.
        {.words = {"--version", "-v", "version"},
         .phase = beforeMigrations,
         .parse = versionQuery,
         .usage = {},
         .synopsis = {"vantle --version | -v | version"},
         .summary = "Prints this tool's version, and warns when the installed app is another version."},
        // Like the version query, the help touches no state, whatever follows it.
        {.words = {"--help", "-h", "help"},
         .phase = beforeMigrations,
         .parse = helpQuery,
         .usage = {},
         .synopsis = {"vantle --help | -h | help"}},
    };
}

}  // namespace

// Built once, on first use, and never changed after that, so the row pointers that commandRow
// hands out stay valid for the rest of the run.
const std::vector<CommandRow>& commandTable() {
    static const std::vector<CommandRow> table = rows();
    return table;
}

// Looks at the first word alone and needs an exact match with one of the row's words: `-v` and
// `version` find the same row. Null means no arguments or an unknown command. A help topic can be
// looked up the same way, as it too starts with the command word.
const CommandRow* commandRow(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return nullptr;
    for (const CommandRow& row : commandTable())
        if (std::find(row.words.begin(), row.words.end(), arguments.front()) != row.words.end()) return &row;
    return nullptr;
}

const std::string& topLevelUsage() {
    static const std::string text = [] {
        std::string usage = "Usage:\n";
        for (const CommandRow& row : commandTable())
            for (std::string_view line : row.synopsis) usage.append("  ").append(line).append("\n");
        // append returns a reference to the local string, but the lambda's deduced return type is
        // a plain std::string, so the text is copied out before the local ends.
        return usage.append("\n").append(usageDescription);
    }();
    return text;
}

std::string notInThisVersion(std::string_view command) { return "This version of Vantle has no '" + std::string(command) + "' command."; }

// Compares the parser and not the words, so each spelling in the version row counts without being
// repeated here.
bool isVersionQuery(const std::vector<std::string>& arguments) noexcept {
    const CommandRow* row = commandRow(arguments);
    return row != nullptr && row->parse == versionQuery;
}

// Nothing means the line is no help request and belongs to the command's grammar; an empty topic
// asks for the whole usage. Help words count only in second or third place, so in `vantle operator
// exec web -- curl --help` the option stays with curl.
std::optional<std::vector<std::string>> helpTopic(const std::vector<std::string>& arguments) {
    const CommandRow* row = commandRow(arguments);
    // Also the way out for an empty command line, which parse then refuses with the top-level
    // usage.
    if (row == nullptr) return std::nullopt;
    if (row->parse == helpQuery) return std::get<HelpQuery>(helpQuery(*row, arguments)).topic;
    if (arguments.size() >= 2 && isHelpWord(arguments[1])) return Words{arguments[0]};
    // `vantle keys read --help` gives {"keys", "read"}. After an option the help word is left to
    // the grammar, as it may be that option's value: `vantle keys --plan -h` is no help request.
    if (arguments.size() >= 3 && isHelpWord(arguments[2]) && !arguments[1].starts_with("-")) return Words{arguments[0], arguments[1]};
    return std::nullopt;
}

// Takes the command's whole usage text, then cuts it down to the forms and notes of the topic. An
// unknown command is refused, while an unknown subcommand falls back to the usage of its command.
std::string helpText(const std::vector<std::string>& topic) {
    if (topic.empty()) return topLevelUsage();
    const CommandRow* row = commandRow(topic);
    if (row == nullptr) refuse(topLevelUsage());
    if (row->parse == helpQuery) return topLevelUsage();
    std::string text;
    if (row->help != nullptr) {
        text = row->help();
    } else {
        // Each synopsis line is put on a line of its own and starts with "vantle " once its
        // indentation is trimmed, which is how usageParts knows a form.
        text = "Usage:";
        for (std::string_view line : row->synopsis) text.append("\n  ").append(line);
    }
    const std::string& word = topic[0];
    UsageParts parts;
    if (topic.size() > 1 && !topic[1].starts_with("-")) parts = usageParts(text, word, topic[1]);
    // The fallback when no subcommand was given or none of the forms has that name. It can come
    // back empty as well: for `vantle help version` the only form starts with "vantle --version",
    // not "vantle version", and the text is then returned uncut.
    if (parts.forms.empty()) parts = usageParts(text, word, {});
    // What the command does comes first, in one sentence, as a Linux tool's help begins.
    const std::string opening = row->summary.empty() ? std::string() : std::string(row->summary) + "\n\n";
    // A row's usage may hold another command's forms (the operator usage begins with `request`):
    // only the forms of this word are its own.
    if (parts.forms.empty()) return opening + text;
    std::string result = opening + "Usage:";
    for (const std::string& line : parts.forms) result.append("\n").append(line);
    // Each note brings its own leading line break, so this extra one leaves an empty line between
    // the forms and the notes.
    if (!parts.notes.empty()) result.append("\n");
    for (const std::string& line : parts.notes) result.append("\n").append(line);
    return result;
}

namespace {

// The subcommand words of a command, as its usage's forms name them: the literal word after
// "vantle <word> " ("vantle keys read …"), or each choice of a group of two or more there
// ("vantle assist <status|key [--json]|ssh <name>|…>"). A placeholder ("<absolute-path>") and an
// option are no subcommand.
std::vector<std::string> subcommandWords(const std::string& usage, const std::string& word) {
    // The closing space keeps longer command names out: "vantle request " is not found in "vantle
    // request-auth <name>".
    const std::string prefix = "vantle " + word + " ";
    // Only lowercase letters and hyphens, with a letter in front. This drops options such as
    // "--project" and openings such as "(--personal", so `derive` and `encrypt` have no
    // subcommands by their synopsis.
    auto isWord = [](std::string_view text) {
        return !text.empty() && text.front() >= 'a' && text.front() <= 'z' &&
               std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
    };
    // Cuts a choice down to its name: "cut <grantId> --group <p>" becomes "cut", and "key
    // [--json]" becomes "key".
    auto firstWord = [](std::string_view text) { return text.substr(0, std::min(text.find_first_of(" [<>|"), text.size())); };
    std::vector<std::string> words;
    // Keeps the order of first appearance, which is the order a refusal lists them in. The
    // synopsis of `assist` names key, ssh, sweep and reprovision twice, yet each is listed once.
    auto add = [&](std::string_view candidate) {
        if (isWord(candidate) && std::find(words.begin(), words.end(), candidate) == words.end()) words.emplace_back(candidate);
    };
    std::istringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        // A view into `line`, valid until the next getline; add copies the words it keeps into
        // strings.
        const std::string_view rest = std::string_view(line).substr(at + prefix.size());
        if (!rest.starts_with("<")) {
            add(firstWord(rest));
            continue;
        }
        // The choices of the group, split at its own bars; a placeholder nested in a choice
        // ("ssh <name>") is part of that choice.
        std::vector<std::string_view> choices;
        // begin starts at 1 to skip the opening bracket. In "<status|continuity> ..." the bar at
        // index 7 yields "status" and moves begin to 8, and the bracket at index 18 yields
        // "continuity" and ends the scan.
        std::size_t depth = 0, begin = 1;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '<') ++depth;
            // The group ends only where the depth is back at 0, so the bracket that closes
            // "<grantId>" inside a choice does not end it. The depth cannot drop below 0: the text
            // starts with an opening bracket, and the loop stops at the one that matches it.
            if (rest[i] == '>' && --depth == 0) {
                choices.push_back(rest.substr(begin, i - begin));
                break;
            }
            if (rest[i] == '|' && depth == 1) {
                choices.push_back(rest.substr(begin, i - begin));
                begin = i + 1;
            }
        }
        // A single choice is a placeholder. Without this test "vantle invite <name>" would make
        // "name" a subcommand of `invite`, as it passes isWord.
        if (choices.size() >= 2)
            for (std::string_view choice : choices) add(firstWord(choice));
    }
    return words;
}

// The full text that helpText starts from as well, before any narrowing, so a refusal and the help
// draw on the same forms.
std::string usageText(const CommandRow& row) {
    if (row.help != nullptr) return row.help();
    std::string text = "Usage:";
    for (std::string_view line : row.synopsis) text.append("\n  ").append(line);
    return text;
}

// A grammar's usage refusal as the person needs it: a subcommand the command does not have is
// named, with the subcommands it has; for one it has, only that subcommand's forms follow the
// sentence, not every form of the command. A refusal that holds no usage is kept as it is.
std::string refusalFor(const CommandRow& row, const Words& arguments, const std::string& message) {
    const std::size_t usageAt = message.find("Usage:");
    // Besides a message without a usage, one is kept as it is when no subcommand was typed or an
    // option stands in its place: there is no name to narrow by.
    if (usageAt == std::string::npos || arguments.size() < 2 || arguments[1].starts_with("-")) return message;
    const std::string& word = arguments[0];
    const std::string& subcommand = arguments[1];
    const std::string usage = usageText(row);
    const std::vector<std::string> subcommands = subcommandWords(usage, word);
    // A command such as `decrypt`, whose second word is a value, must not have that value reported
    // as an unknown subcommand.
    if (subcommands.empty()) return message;
    // The whole message is replaced here, not just its usage. For `vantle peer foo`, refused with
    // the usage of `peer`, the new one names “foo” and lists status, continuity.
    if (std::find(subcommands.begin(), subcommands.end(), subcommand) == subcommands.end()) {
        std::string sentence = "Unknown " + word + " subcommand \u201c" + subcommand + "\u201d. The subcommands of " + word + " are:";
        for (std::size_t i = 0; i < subcommands.size(); ++i) sentence.append(i == 0 ? " " : ", ").append(subcommands[i]);
        return sentence + ".\n`vantle help " + word + " <subcommand>` prints the usage of one.";
    }
    // A usage that already holds only this subcommand's forms stays as the grammar wrote it.
    const std::string given = message.substr(usageAt);
    // Counts the forms within the message itself, first for the command and then for the
    // subcommand. Equal counts mean there is nothing to cut, as with the one form for `peer
    // continuity`. Zero means that no form was recognised, and the row's usage is tried instead.
    const std::size_t givenForms = usageParts(given, word, {}).forms.size();
    if (givenForms != 0 && usageParts(given, word, subcommand).forms.size() == givenForms) return message;
    const UsageParts parts = usageParts(usage, word, subcommand);
    if (parts.forms.empty()) return message;
    // What the grammar said before its usage is kept, as it tells what was wrong; everything from
    // "Usage:" on gives way to the subcommand's forms and notes from the row's full text.
    std::string result = message.substr(0, usageAt) + "Usage:";
    for (const std::string& line : parts.forms) result.append("\n").append(line);
    if (!parts.notes.empty()) result.append("\n");
    for (const std::string& line : parts.notes) result.append("\n").append(line);
    return result;
}

// An unknown command is named, and the commands there are follow, each by its word: the whole
// usage of every command is several screens, which `vantle help` prints.
[[noreturn]] void refuseUnknownCommand(const std::string& word) {
    std::string sentence = "Unknown command \u201c" + word + "\u201d. The commands are:";
    bool first = true;
    for (const CommandRow& row : commandTable()) {
        // Help and version are left out of the list of commands; they are told by their parsers,
        // as in isVersionQuery.
        if (row.parse == helpQuery || row.parse == versionQuery) continue;
        sentence.append(first ? " " : ", ").append(row.words.front());
        first = false;
    }
    refuse(sentence + ".\n`vantle help <command>` prints the usage of one.");
}

}  // namespace

// The order of the steps matters. Help comes first, so that no grammar sees a help word meant for
// the tool; then the empty line and the unknown command are refused; only then does the row's
// parser run. Refusals made before the try block are not narrowed.
AgentCommand parse(const std::vector<std::string>& arguments) {
    if (auto topic = helpTopic(arguments)) {
        // Only `vantle help <word>` can bring an unknown command this far, since the other topics
        // come from a row already found. An empty topic is valid, and is tested first because
        // front() needs an element.
        if (!topic->empty() && commandRow(*topic) == nullptr) refuseUnknownCommand(topic->front());
        return HelpQuery{std::move(*topic)};
    }
    // Must stay ahead of the lookup: commandRow answers null for an empty line too, and
    // arguments.front() on an empty vector is undefined.
    if (arguments.empty()) refuse(topLevelUsage());
    const CommandRow* row = commandRow(arguments);
    if (row == nullptr) refuseUnknownCommand(arguments.front());
    try {
        return row->parse(*row, arguments);
    } catch (const std::exception& error) {
        // Each command's grammar refuses with its library's own error; a usage refusal becomes
        // the tool's, narrowed to what the person typed.
        const std::string message = error.what();
        std::string narrowed = refusalFor(*row, arguments, message);
        // Nothing was narrowed, so the error goes on as it was thrown. A bare `throw` keeps its
        // real type, where `throw error` would cut it down to std::exception.
        if (narrowed == message) throw;
        refuse(narrowed);
    }
}

}  // namespace vantle::VantleAgentCommand
