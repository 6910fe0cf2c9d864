/*
 * Turns the words after `vantle keys` into one KeysCommand, or throws ProjectKeyError with a
 * message for the person who typed them. KeysCommandParser::parse looks at the first word, takes
 * the `--plan` forms out ahead of the project and field forms, and hands the remaining words to a
 * helper that reads options. The helpers index by position, so the word count is checked before
 * they are called or before a word is read. Paths and `-` are only recorded in the command here;
 * opening them is left to whoever runs it. Nothing that can change is kept between calls.
 */
#include "VantleProjectProtocol/KeysCommandParser.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "VantleProjectProtocol/ProjectKeyError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/TypedWords.h"
#include "VantleDocuments/URLAuthority.h"
#include "VantleCredentialProofs/Generation/SecretGenerationPolicy.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <map>

namespace vantle {

namespace {

using Words = std::vector<std::string>;

// A std::string rather than a literal, because one phrase is joined in from PlatformWords. The
// parser never reads its option names from this text, so a new option has to be added here as well
// as in the helper that accepts it.
const std::string usageText =
    "Usage:\n"
    "  vantle keys authorize <project> [--reason <reason>] [--requester <label>] [--timeout <seconds>] [--harness <id>] [--model <text>] "
    "[--origin-project <id>] [--session <id>]\n"
    "  vantle keys authorize --plan <file|-> [--expected-digest <sha256:...>] [--timeout <seconds>] [--harness <id>] [--model <text>] "
    "[--origin-project <id>] [--session <id>]\n"
    "  vantle keys set <project> <FIELD> [--reason <reason>] [--requester <label>] [--timeout <seconds>] [--harness <id>] [--model <text>] "
    "[--origin-project <id>] [--session <id>]\n"
    "  vantle keys generate <project> <FIELD> [--policy <machine-credential|corbel-persona|api-token|hex-key|legacy-constrained>] "
    "[--reason <reason>] [--requester <label>] [--timeout <seconds>] [--harness <id>] [--model <text>] [--origin-project <id>] [--session "
    "<id>]\n"
    "  vantle keys set --plan <file|-> [--expected-digest <sha256:...>] [--timeout <seconds>] [--harness <id>] [--model <text>] "
    "[--origin-project <id>] [--session <id>]\n"
    "  vantle keys rename <project> <OLD_FIELD> <NEW_FIELD> [--reason <reason>] [--requester <label>] [--timeout <seconds>] [--harness "
    "<id>] [--model <text>] [--origin-project <id>] [--session <id>]\n"
    "  vantle keys rename --plan <file|-> [--expected-digest <sha256:...>] [--timeout <seconds>] [--harness <id>] [--model <text>] "
    "[--origin-project <id>] [--session <id>]\n"
    "  vantle keys plan --plan <file|->\n"
    "  vantle keys ingest <project> <FIELD> (--from-file <path> | --from-stdin) [--json-pointer <pointer>]\n"
    "  vantle keys ingest --plan <file> --from-stdin [--expected-digest <sha256:...>]\n"
    "  vantle keys read <project> <FIELD>\n"
    "  vantle keys list [--project <project>] [--json]\n"
    "  vantle keys browser-envelope <project> <FIELD> --request-stdin\n"
    "  vantle keys browser-capture <project> <FIELD> --provider <id> --account <id> --connector-digest <sha256:...> --namespace <id> "
    "--session <id> --origin <https-origin> --target <selector> --property <inputValue|textContent>\n"
    "  vantle keys browser-capture-issuer --namespace <id>\n"
    "  vantle keys browser-connectors <trust --file <manifest.json> | list | revoke <provider>>\n"
    "\n"
    "`keys` is the development lane for project-scoped credentials: a project is\n"
    "authorized once (device-authenticated), then its keys are managed without a\n"
    "Vantle source change. Production secrets stay in the `request` lane.\n"
    "`keys authorize` opens the Vantle app prompt to create the project store.\n"
    "`keys set` opens the app prompt; the value is never accepted on the command line.\n"
    "`keys generate` creates a strong value inside the signed app after approval and\n"
    "  stores it create-only. Only a value-free policy/destination receipt is returned.\n"
    "`keys ingest` reads the value from a file or stdin with no clipboard and no paste,\n"
    "  and still device-authenticates; only the path travels on argv, never the value.\n"
    "`keys ingest --plan` reads one digest-bound JSON envelope from stdin and stores\n"
    "  every generated value under one device authentication. The value-free plan\n"
    "  file names every destination; the app displays that exact list before it asks for " +
    std::string(PlatformWords::yourPassword) +
    ".\n"
    "`keys read` runs promptless and prints the value; every read is audited.\n"
    "`keys rename` moves a stored key to a new field name as one transaction: the\n"
    "  new name is verified before the old one is removed, a new name holding a\n"
    "  different value is refused (never overwritten), and one holding the same\n"
    "  value is reported `reused`, so an interrupted rename is safe to re-run.\n"
    "  No value travels on argv, stdin, or the prompt \xE2\x80\x94 only the two names.\n"
    "`keys list` prints the value-free project key inventory. It is always JSON, and\n"
    "  its shape is a documented contract (`vantle.project-keys-inventory.v1`).\n"
    "`keys plan` previews a plan document and prints its digest; it launches nothing.\n"
    "`--plan` runs N rows in one sitting under one device authentication. The plan\n"
    "  document is value-free and carries its own requester and reason; a `set` plan\n"
    "  still collects every value in the app's own masked field.\n"
    "Exit codes: 0 completed, 1 lane failed, 2 terminal non-completed, 3 expired,\n"
    "  4 partial (some rows landed, some are still pending), 64 usage/IO";

// [[noreturn]] lets a function such as browserConnectors end in a refusal without a return value,
// and lets the lines after a check rely on what it checked.
[[noreturn]] void refuse(std::string message) { throw ProjectKeyError::invalid(std::move(message)); }
// For a command that lacks a required part: the reason comes first, then a line break and the
// whole usage. A single wrong option gets the short message of refuse alone.
[[noreturn]] void refuseWithUsage(std::string_view message) { refuse(std::string(message) + "\n" + usageText); }

// The words from position `count` on, as copies. A list that is too short gives an empty one
// instead of an iterator past the end: after({"authorize"}, 2) is empty.
Words after(const Words& words, std::size_t count) {
    if (words.size() <= count) return {};
    return Words(words.begin() + static_cast<std::ptrdiff_t>(count), words.end());
}

// Compares whole words, so `--plan=file` does not count as `--plan`.
bool contains(const Words& words, std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); }

// Runs before the id is worked into a default reason, so that sentence is only built from an id
// that passed.
void checkProject(const std::string& project) {
    if (!AgentGrammar::isIdentifier(project, 128)) refuse("The project id is invalid");
}
void checkField(const std::string& field) {
    if (!AgentGrammar::isIdentifier(field, 128)) refuse("The field name is invalid");
}

// The command of `kind` on the <project> <FIELD> that follow the subcommand, both checked.
KeysCommand onProjectField(KeysCommand::Case kind, const Words& words) {
    // Needs at least three words, with the subcommand itself still at position 0; callers check
    // the count first. The project is checked before the field, so when both are bad the message
    // names the project.
    checkProject(words[1]);
    checkField(words[2]);
    KeysCommand command;
    command.kind = kind;
    command.project = words[1];
    command.field = words[2];
    return command;
}

double timeoutValue(const std::string& text) {
    // Both limits are themselves allowed: 10 and 86400 pass, 9 and 86401 do not. A text that is
    // not read as a number gets the same message as one out of range.
    const std::optional<double> value = TypedWords::realNumber(text);
    if (!value || *value < 10 || *value > 86400) refuse("--timeout must be between 10 and 86400 seconds");
    return *value;
}

// The returned stem is dropped; the call is made only for the refusal it raises on a text it does
// not accept.
void checkDigest(const std::string& text) { (void)ProjectKeyPlan::digestStem(text); }

// authorize, set, generate and rename: pairs of option and value.
void parseOptions(const Words& words, std::string defaultReason, KeysCommand& command) {
    // The defaults go in before the loop, so an option that is present simply overwrites its
    // default. A repeated option is not refused here, and the last one counts: `--timeout 60
    // --timeout 90` leaves 90.
    command.reason = std::move(defaultReason);
    command.requester = std::string(KeysCommand::defaultRequester);
    command.timeout = KeysCommand::defaultTimeout;
    for (std::size_t index = 0; index < words.size(); index += 2) {
        const std::string& option = words[index];
        // Tested before the value is read, since an odd number of words leaves the last option
        // alone: with `--reason x --timeout` the index reaches 2 of 3 words and the refusal names
        // `--timeout`.
        if (index + 1 >= words.size()) refuse("Missing argument after " + option);
        const std::string& value = words[index + 1];
        // The origin is offered each pair first and answers whether it took it; only a pair it
        // leaves is compared with the names below.
        if (command.origin.apply(option, value)) continue;
        if (option == "--reason")
            command.reason = value;
        else if (option == "--requester")
            command.requester = value;
        else if (option == "--timeout")
            command.timeout = timeoutValue(value);
        else
            refuse("Unknown option: " + option);
    }
}

// "--expected-digest" of a plan command or a batch ingest alike: a digest text of a plan,
// given once.
void takeExpectedDigest(KeysCommand& command, const std::string& value) {
    checkDigest(value);
    // The optional itself records that a digest was given, so neither caller needs a flag of its
    // own for it.
    if (command.expectedDigest) refuse("--expected-digest may be provided once");
    command.expectedDigest = value;
}

// Shared by `keys plan` (preview) and the `--plan` forms of authorize, set and rename. A preview
// launches nothing, so it accepts `--plan` alone and refuses the digest, time limit and origin
// options as unknown. The caller sets the command's kind afterwards.
KeysCommand parsePlanOptions(const Words& words, bool preview) {
    KeysCommand command;
    // A flag rather than a look at the path, so that even an empty path counts as given and a
    // second `--plan` is refused.
    bool sawPath = false;
    for (std::size_t index = 0; index < words.size(); index += 2) {
        const std::string& option = words[index];
        if (index + 1 >= words.size()) refuse("Missing argument after " + option);
        const std::string& value = words[index + 1];
        // The preview test comes first, so in a preview the origin is never offered the pair and
        // stays untouched.
        if (!preview && command.origin.apply(option, value)) continue;
        if (option == "--plan") {
            if (sawPath) refuse("--plan may be provided once");
            sawPath = true;
            // `-` is stored like any other path here, unlike in a batch ingest, which keeps
            // standard input for the values.
            command.path = value;
        } else if (option == "--expected-digest" && !preview) {
            takeExpectedDigest(command, value);
        } else if (option == "--timeout" && !preview) {
            command.timeout = timeoutValue(value);
        } else {
            refuse("Unknown option: " + option);
        }
    }
    // `keys plan` with nothing after it never enters the loop and is refused here.
    if (!sawPath) refuseWithUsage("A project key plan needs --plan <file|->");
    return command;
}

// True when the word is "--from-stdin", which a command takes at most once.
bool takesStandardInput(const std::string& word, bool& fromStdin) {
    // This word carries no value, so a caller that gets true moves on by one word, not two. On
    // false neither the word nor the flag has been touched, and the caller goes on to treat it as
    // an option with a value.
    if (word != "--from-stdin") return false;
    if (fromStdin) refuse("--from-stdin may be provided once");
    fromStdin = true;
    return true;
}

// Reads a lone flag mixed with option and value pairs, so the loop has no fixed step: for `--plan
// p --from-stdin` the index goes 0, 2, 3. Unlike parsePlanOptions, it sets the command's kind
// itself.
KeysCommand parseBatchIngestOptions(const Words& words) {
    constexpr std::string_view requirement = "Batch ingest requires --plan <file> and --from-stdin";
    if (words.empty()) refuseWithUsage(requirement);
    KeysCommand command;
    command.kind = KeysCommand::Case::ingestPlan;
    bool fromStdin = false, sawPath = false;
    for (std::size_t index = 0; index < words.size();) {
        const std::string& word = words[index];
        if (takesStandardInput(word, fromStdin)) {
            index += 1;
            continue;
        }
        if (index + 1 >= words.size()) refuse("Missing argument after " + word);
        const std::string& value = words[index + 1];
        // Moving on before the pair is used is harmless: `word` and `value` refer to elements of
        // `words`, not to the index.
        index += 2;
        if (word == "--plan") {
            // One message answers both a second `--plan` and a plan of `-`: standard input can
            // carry only one document, and here that is the envelope of values.
            if (sawPath || value == "-") refuse("Batch ingest requires one value-free plan file; stdin is reserved for values");
            sawPath = true;
            command.path = value;
        } else if (word == "--expected-digest") {
            takeExpectedDigest(command, value);
        } else {
            refuse("Unknown option: " + word);
        }
    }
    // Checked after the loop, so the two required options may come in either order.
    if (!fromStdin || !sawPath) refuseWithUsage(requirement);
    return command;
}

// Reads where a single value comes from: a file or standard input, with an optional JSON pointer
// for either. The pointer is not a source, so `--json-pointer /a` alone gets through the loop and
// is refused after it.
OperatorIngestSource parseIngestSource(const Words& words) {
    constexpr std::string_view requirement = "keys ingest requires --from-file <path> or --from-stdin";
    if (words.empty()) refuseWithUsage(requirement);
    bool fromStdin = false;
    std::optional<std::string> file, pointer;
    for (std::size_t index = 0; index < words.size();) {
        const std::string& word = words[index];
        if (takesStandardInput(word, fromStdin)) {
            index += 1;
            continue;
        }
        // Has to come before the slot is chosen, because that choice takes any word other than
        // `--from-file` for the pointer.
        if (word != "--from-file" && word != "--json-pointer") refuse("Unknown option: " + word);
        // Refers to whichever optional the word fills, so the test for a repeat and the store are
        // written once for both.
        std::optional<std::string>& slot = word == "--from-file" ? file : pointer;
        // A repeat is found before a missing value: `--from-file a --from-file` is refused as
        // given twice, not as lacking an argument.
        if (slot) refuse(word + " may be provided once");
        if (index + 1 >= words.size()) refuse("Missing argument after " + word);
        slot = words[index + 1];
        index += 2;
    }
    // With this test and the next one passed, exactly one source is present, so an absent file
    // means standard input in the final choice.
    if (file && fromStdin) refuse("keys ingest accepts exactly one of --from-file or --from-stdin");
    if (!file && !fromStdin) refuseWithUsage(requirement);
    return file ? OperatorIngestSource::file(*file, pointer) : OperatorIngestSource::standardInput(pointer);
}

// Takes the full list, with `browser-connectors` still at position 0, so the action is at position
// 1. The counts below are exact and include both words: 4 for trust, 2 for list, 3 for revoke.
KeysCommand browserConnectors(const Words& words) {
    constexpr std::string_view connectorsUsage = "Usage: vantle keys browser-connectors <trust|list|revoke> ...";
    if (words.size() < 2) refuse(std::string(connectorsUsage));
    KeysCommand command;
    const std::string& sub = words[1];
    if (sub == "trust") {
        // The count is tested first, which is what makes reading positions 2 and 3 valid.
        if (words.size() != 4 || words[2] != "--file") refuse("Usage: vantle keys browser-connectors trust --file <manifest.json>");
        command.kind = KeysCommand::Case::browserConnectorTrust;
        command.path = words[3];
        return command;
    }
    if (sub == "list") {
        if (words.size() != 2) refuse("keys browser-connectors list takes no options");
        command.kind = KeysCommand::Case::browserConnectorList;
        return command;
    }
    if (sub == "revoke") {
        if (words.size() != 3 || !AgentGrammar::isIdentifier(words[2], 64))
            refuse("Usage: vantle keys browser-connectors revoke <provider>");
        command.kind = KeysCommand::Case::browserConnectorRevoke;
        command.provider = words[2];
        return command;
    }
    refuse(std::string(connectorsUsage));
}

// A carriage return alone counts too; Unicode's other line separators, such as U+2028, do not.
bool hasNewline(std::string_view text) { return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos; }

// Accepts the lower-case scheme, a host and an optional port, with nothing after them: even a
// single trailing slash fails.
bool isHTTPSOrigin(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) return false;
    std::string_view authority = text.substr(scheme.size());
    // These characters would begin a path, a query or a fragment, or set off user information; a
    // backslash and a space are refused with them. The authority is split only once none is
    // present.
    if (authority.empty() || authority.find_first_of("/?#@\\ ") != std::string_view::npos) return false;
    const std::optional<URLAuthority::HostAndPort> parts = URLAuthority::split(authority);
    // `[]` is the bracket form of an address with no address inside, so it is refused like an
    // empty host.
    if (!parts || parts->host.empty() || parts->host == "[]") return false;
    if (parts->port) {
        const std::string_view port = *parts->port;
        // Digits only and at most five of them, so std::stoul below can neither fail to read the
        // text nor overflow. 99999 passes this line and is refused by the next.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
        if (std::stoul(std::string(port)) > 65535) return false;
    }
    return true;
}

}  // namespace

// Takes the words after the project and the field and accepts them in any order, but only as eight
// complete pairs. The first loop judges their shape; the contents are judged together at the end.
BrowserCaptureCommandOptions BrowserCaptureCommandOptions::parse(const Words& words) {
    static const std::vector<std::string_view> names = {"--provider", "--account", "--connector-digest", "--namespace",
                                                        "--session",  "--origin",  "--target",           "--property"};
    std::map<std::string, std::string, std::less<>> options;
    for (std::size_t index = 0; index < words.size(); index += 2) {
        const std::string& option = words[index];
        const bool known = std::find(names.begin(), names.end(), option) != names.end();
        // The last test guards the read of the value below. An unknown name, a repeat and a
        // missing value share one message.
        if (!known || options.contains(option) || index + 1 >= words.size())
            refuse("Browser capture options must be unique name/value pairs");
        options.emplace(option, words[index + 1]);
    }
    constexpr std::string_view incomplete = "The browser capture options are incomplete or invalid";
    // The map holds only known names, each once, so an equal count proves that none is missing. It
    // also means operator[] below finds each key and never adds an empty value.
    if (options.size() != names.size()) refuse(std::string(incomplete));
    // The values are bound by position, so their order here has to stay the order in which the
    // type takes them.
    BrowserCaptureCommandOptions result{options["--provider"], options["--account"], options["--connector-digest"], options["--namespace"],
                                        options["--session"],  options["--origin"],  options["--target"],           options["--property"]};
    // Lengths are counted as a reader sees them: an "e" followed by a combining accent is one.
    // Ill-formed UTF-8 has no clusters to count, so its bytes are counted instead.
    const auto characters = [](const std::string& text) { return Unicode::isValidUTF8(text) ? Unicode::graphemeCount(text) : text.size(); };
    // 71 is the 7 characters of `sha256:` plus 64 hexadecimal digits; the digits start at position
    // 7.
    const bool digestForm = result.connectorDigest.size() == 71 && result.connectorDigest.starts_with("sha256:") &&
                            AgentGrammar::isHex(std::string_view(result.connectorDigest).substr(7), 64);
    // One result for all eight values, so the refusal does not say which of them failed. The
    // limits of 254 for the account and 512 for the target are in the units of `characters`, not
    // in bytes.
    const bool valid = AgentGrammar::isIdentifier(result.provider, 64) && !result.account.empty() && characters(result.account) <= 254 &&
                       !hasNewline(result.account) && digestForm && AgentGrammar::isIdentifier(result.namespaceId, 128) &&
                       AgentGrammar::isIdentifier(result.sessionId, 128) && isHTTPSOrigin(result.origin) && !result.target.empty() &&
                       characters(result.target) <= 512 && !hasNewline(result.target) &&
                       (result.property == "inputValue" || result.property == "textContent");
    if (!valid) refuse(std::string(incomplete));
    return result;
}

// The reverse of parse: the same eight names, each followed by its value, so the result can be
// parsed again into equal options. A new option has to be added in both places.
std::vector<std::string> BrowserCaptureCommandOptions::appArguments() const {
    return {"--provider", provider,  "--account", account, "--connector-digest", connectorDigest, "--namespace", namespaceId,
            "--session",  sessionId, "--origin",  origin,  "--target",           target,          "--property",  property};
}

const std::string& KeysCommandParser::usage() { return usageText; }

// Expects the subcommand as the first word. The order of the branches matters: plan forms come
// before the forms with a project, and `set` comes last, without a test of its own.
KeysCommand KeysCommandParser::parse(const Words& words) {
    // This list is the gate for the branches below. A name added here without a branch would fall
    // through to the end and be parsed as `set`.
    static const std::vector<std::string_view> subcommands = {"authorize",
                                                              "set",
                                                              "generate",
                                                              "rename",
                                                              "ingest",
                                                              "read",
                                                              "list",
                                                              "plan",
                                                              "browser-envelope",
                                                              "browser-capture",
                                                              "browser-capture-issuer",
                                                              "browser-connectors"};
    // The empty test comes first, since front() needs a word to read. The message is the usage
    // alone, with no reason before it.
    if (words.empty() || std::find(subcommands.begin(), subcommands.end(), words.front()) == subcommands.end()) refuse(usageText);
    const std::string& sub = words.front();
    const Words later = after(words, 1);
    constexpr std::string_view missingField = "Missing project id or field name";

    // Handled before the positional forms, which would otherwise take `--plan` for a project id.
    // The word is looked for at any position: in `set P F --plan x` the plan parser gets all four
    // words and reads P as an option name.
    if ((sub == "authorize" || sub == "set" || sub == "rename") && contains(later, "--plan")) {
        KeysCommand command = parsePlanOptions(later, false);
        // Set after the call, because parsePlanOptions returns a whole command and leaves the kind
        // to its caller.
        command.kind = KeysCommand::Case::plan;
        // The condition above admits three names, so the last arm can only be rename.
        command.planKind = sub == "authorize" ? ProjectKeyPlanKind::authorize
                           : sub == "set"     ? ProjectKeyPlanKind::set
                                              : ProjectKeyPlanKind::rename;
        return command;
    }
    if (sub == "ingest" && contains(later, "--plan")) return parseBatchIngestOptions(later);

    KeysCommand command;
    if (sub == "browser-capture") {
        // Four words, not three: with nothing after the field the person gets this usage line,
        // while an incomplete set of options is refused by BrowserCaptureCommandOptions::parse.
        if (words.size() < 4) refuse("Usage: vantle keys browser-capture <project> <FIELD> [options]");
        command = onProjectField(KeysCommand::Case::browserCapture, words);
        command.captureOptions = BrowserCaptureCommandOptions::parse(after(words, 3));
        return command;
    }
    if (sub == "browser-capture-issuer") {
        if (words.size() != 3 || words[1] != "--namespace" || !AgentGrammar::isIdentifier(words[2], 128))
            refuse("Usage: vantle keys browser-capture-issuer --namespace <id>");
        command.kind = KeysCommand::Case::browserCaptureIssuer;
        command.namespaceId = words[2];
        return command;
    }
    if (sub == "browser-envelope") {
        // The flag is required and has a fixed place, after the field; it is not stored, since the
        // kind already implies it.
        if (words.size() != 4 || words[3] != "--request-stdin")
            refuse("Usage: vantle keys browser-envelope <project> <FIELD> --request-stdin");
        command = onProjectField(KeysCommand::Case::browserEnvelope, words);
        return command;
    }
    if (sub == "browser-connectors") return browserConnectors(words);
    if (sub == "plan") {
        // True selects the preview form, which accepts only `--plan`.
        command = parsePlanOptions(later, true);
        command.kind = KeysCommand::Case::planPreview;
        return command;
    }
    if (sub == "ingest") {
        if (words.size() < 3) refuseWithUsage(missingField);
        command = onProjectField(KeysCommand::Case::ingest, words);
        command.source = parseIngestSource(after(words, 3));
        return command;
    }
    if (sub == "list") {
        command.kind = KeysCommand::Case::list;
        bool sawProject = false;
        for (std::size_t index = 0; index < later.size(); ++index) {
            // Accepted, even repeatedly, and changes nothing: the inventory is always JSON.
            if (later[index] == "--json") continue;
            if (later[index] != "--project" || sawProject || index + 1 >= later.size())
                refuse("keys list accepts only --project <project> and --json");
            sawProject = true;
            // Steps onto the value here, and the loop's own increment then steps past it: for
            // `--project p --json` the index goes 0, 1, 2.
            command.project = later[++index];
        }
        // Without `--project` the command's project stays unset and there is nothing to check.
        if (command.project) checkProject(*command.project);
        return command;
    }
    if (sub == "read") {
        if (words.size() < 3) refuseWithUsage("Missing project or field name");
        if (words.size() > 3) refuse("keys read accepts no additional options");
        command = onProjectField(KeysCommand::Case::read, words);
        return command;
    }
    if (sub == "generate") {
        if (words.size() < 3) refuseWithUsage(missingField);
        command = onProjectField(KeysCommand::Case::generate, words);
        // The default goes in first, and a `--policy` below replaces it.
        command.policy = SecretGenerationPolicy::defaultPolicy().name;
        const Words rest = after(words, 3);
        // `--policy` belongs to generate alone and parseOptions would refuse it, so it is taken
        // out and the other pairs are passed on in their order: `--policy hex-key --timeout 60`
        // leaves `--timeout 60`.
        Words kept;
        bool sawPolicy = false;
        for (std::size_t index = 0; index < rest.size(); index += 2) {
            // Words enter `kept` two at a time, so an option without a value has to be caught
            // here; parseOptions sees only full pairs on this path.
            if (index + 1 >= rest.size()) refuse("Missing argument after " + rest[index]);
            if (rest[index] == "--policy") {
                if (sawPolicy) refuse("--policy may be provided once");
                sawPolicy = true;
                // Stores the name of the policy that was looked up, not the word as typed.
                command.policy = SecretGenerationPolicy::named(rest[index + 1]).name;
            } else {
                kept.insert(kept.end(), {rest[index], rest[index + 1]});
            }
        }
        // The default reason is built from names that onProjectField has already checked: for
        // project `acme` and field `API_KEY` it begins "Generate API_KEY for the acme project on".
        parseOptions(kept, "Generate " + words[2] + " for the " + words[1] + " project on " + std::string(PlatformWords::thisComputer),
                     command);
        return command;
    }
    if (sub == "rename") {
        if (words.size() < 4)
            refuseWithUsage("Missing project id or field names \xE2\x80\x94 a rename is keys rename <project> <OLD_FIELD> <NEW_FIELD>");
        // Three names are checked one by one here, since onProjectField covers only a project and
        // a single field.
        checkProject(words[1]);
        checkField(words[2]);
        checkField(words[3]);
        // An exact comparison, so two names that differ only in case are still a rename.
        if (words[2] == words[3]) refuse("A rename to the same field name moves nothing");
        command.kind = KeysCommand::Case::rename;
        command.project = words[1];
        command.field = words[2];
        command.to = words[3];
        parseOptions(after(words, 4),
                     "Rename " + words[2] + " to " + words[3] + " for the " + words[1] + " project on " +
                         std::string(PlatformWords::thisComputer),
                     command);
        return command;
    }
    if (sub == "authorize") {
        // Two words are enough: authorizing concerns the whole project, so no field is read or
        // set.
        if (words.size() < 2) refuseWithUsage("Missing project id");
        checkProject(words[1]);
        command.kind = KeysCommand::Case::authorize;
        command.project = words[1];
        parseOptions(after(words, 2), "Authorize the " + words[1] + " project key store on " + std::string(PlatformWords::thisComputer),
                     command);
        return command;
    }
    // set
    if (words.size() < 3) refuseWithUsage(missingField);
    // Reached by elimination: each other subcommand has returned or thrown by now.
    command = onProjectField(KeysCommand::Case::set, words);
    // None of the options read here takes the credential's value, so the command names only the
    // destination and leaves the value to the app's prompt.
    parseOptions(after(words, 3), "Store " + words[2] + " for the " + words[1] + " project on " + std::string(PlatformWords::thisComputer),
                 command);
    return command;
}

}  // namespace vantle
