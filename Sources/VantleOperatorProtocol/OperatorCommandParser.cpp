/*
 * Turns the words after "operator" into one OperatorCommand: parse picks a function by the first
 * word, and that function checks the remaining words, looks the credential up in the catalog where
 * the subcommand takes one, and fills in the fields its kind uses. Every refusal leaves as an
 * exception, so a caller gets either a complete command or none. The functions share no state
 * beyond two usage texts, each built on its first request and then kept. Shape checks mostly come
 * before the catalog lookup, so a malformed command line is usually refused for its form before
 * its name is judged.
 */
#include "VantleOperatorProtocol/OperatorCommandParser.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleOperatorProtocol/OperatorExecCommandGuard.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/TypedWords.h"

#include <string_view>

namespace vantle::OperatorCommandParser {

namespace {

using Words = std::vector<std::string>;

// Callers rely on this never returning: the code after a check dereferences optionals and indexes
// words without testing again.
[[noreturn]] void refuse(std::string sentence) { throw CredentialError::invalid(std::move(sentence)); }
// Used where a subcommand's required name or options are missing; an unknown, repeated or unpaired
// option gets its sentence alone.
[[noreturn]] void refuseWithUsage(const std::string& sentence) { refuse(sentence + "\n" + usage()); }

// The credential names are read from the catalog when the text is built, so a new catalog row
// shows up here without an edit. The synopses and notes are literals and have to be kept in step
// with the parsers by hand.
std::string buildUsage() {
    std::string text;
    // The empty last element produces the blank line between the synopses and the credential
    // names.
    for (const char* line : {
             "Usage:",
             "  vantle request --project <project> --field <field> --reason <reason> [--replace-existing <current-key-id>] "
             "[--requester <label>] [--timeout <seconds>] [--harness <id>] [--model <text>] [--origin-project <id>] [--session <id>]",
             "  vantle operator set <name> [--reason <reason>] [--requester <label>] [--timeout <seconds>] [--harness <id>] "
             "[--model <text>] [--origin-project <id>] [--session <id>]",
             "  vantle operator read <name>",
             "  vantle operator exec <name> -- <command> [args...]",
             "  vantle operator prove <name>",
             "  vantle operator list",
             "  vantle operator ingest --as <name> --from-file <path> [--json-pointer <rfc6901-pointer>]",
             "  vantle operator ingest --as <name> --from-stdin [--json-pointer <rfc6901-pointer>]",
             "  vantle operator browser-capture <name> --provider <id> --account <mailbox> --connector-digest <sha256:...> "
             "--namespace <id> --session <id> --origin <https-origin> --target <selector> --property <inputValue|textContent>",
             "  vantle operator transfer --key <name> --to <destination-id>",
             "  vantle operator sign-release --platform <macos|windows|linux> --version <x.y.z> --artifact <absolute-path>",
             "",
         }) {
        text += line;
        text += '\n';
    }
    text += "Operator credential names: ";
    const Words& names = OperatorCredentialCatalog::names();
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) text += ", ";
        text += names[index];
    }
    text += '\n';
    const char* notes[] = {
        "`operator set` opens the Vantle app prompt; the value is never accepted on the command line.",
        "`operator read` runs promptless only for credentials explicitly declared `legacy-raw` and prints the value.",
        "  It refuses a terminal: scrollback, multiplexer buffers, and agent transcripts all keep a copy.",
        "`operator exec` is the safe delivery: it spawns <command> directly (no shell) with the value on the",
        "  child's stdin, streams the child's own stdout/stderr, and exits with the child's status. The caller",
        "  composes no pipeline, so nothing else can race to be that stdin. It refuses a command that would read",
        "  its program from stdin (`python3 -`, `node -`, `bash -s`): there the credential becomes the program,",
        "  and the interpreter's traceback prints it.",
        "`operator prove` runs a read-only liveness probe inside the signed app and prints a value-free result",
        "  (reachable / unauthorized / unreachable / misconfigured); the credential value is never echoed.",
        "`operator list` prints the value-free credential inventory and recent read audit.",
        "`operator ingest` stores a value read from a file or stdin inside the signed app after device",
        "  authentication; only credentials declared ingestible in the source-controlled catalog accept it,",
        "  and it prints a value-free JSON receipt.",
        "`operator transfer` copies a stored credential to a destination declared in the source-controlled",
        "  catalog (`--to` selects by id only; paths and commands are never accepted on the command line)",
        "  and prints a value-free JSON receipt.",
        "`operator sign-release` performs the exact release-manifest signing operation after fresh device",
        "  authentication. It returns the signed value-free manifest; the private signing key is never returned.",
        "Exit codes: 0 completed, 1 operator lane failed, 2 terminal non-completed, 3 expired, 64 usage/IO",
    };
    // Line feeds go between the notes and not after the last, so the text ends without one;
    // refuseWithUsage adds its own line feed in front of it.
    for (std::size_t index = 0; index < std::size(notes); ++index) {
        if (index > 0) text += '\n';
        text += notes[index];
    }
    return text;
}

// Sets only the kind and the catalog row; every other field keeps its default until the calling
// parser fills it in. A caller that moves its credential in must have finished reading it.
OperatorCommand withCredential(OperatorCommand::Case kind, OperatorCredential credential) {
    OperatorCommand command;
    command.kind = kind;
    command.credential = std::move(credential);
    return command;
}

// Only words the refusal. The callers decide with allowsLegacyRawRead whether it applies.
std::string legacyRawOnly(const OperatorCredential& credential, std::string_view subcommand) {
    return credential.name + " is available only through its declared internal operation; operator " + std::string(subcommand) +
           " is refused";
}

// Shared by read and prove, which take exactly the subcommand and a name. Testing for a size of 1
// is enough to find the name missing, because parse has already refused an empty list.
OperatorCommand parseNamed(const Words& words, OperatorCommand::Case kind, std::string_view subcommand) {
    if (words.size() == 1) refuseWithUsage("Missing operator credential name");
    if (words.size() > 2) refuse("operator " + std::string(subcommand) + " accepts no additional options");
    OperatorCredential credential = OperatorCredentialCatalog::credential(words[1]);
    // Only read is held to the delivery class here: it hands out the value, while prove passes for
    // any class because its result carries none.
    if (kind == OperatorCommand::Case::read && !credential.deliveryClass.allowsLegacyRawRead())
        refuse(legacyRawOnly(credential, subcommand));
    return withCredential(kind, std::move(credential));
}

// For exec npm-publish-token -- npm publish, rest holds four words and the command becomes npm
// publish.
OperatorCommand parseExec(const Words& words) {
    const Words rest(words.begin() + 1, words.end());
    // The size test must come first, since it makes rest[0] and rest[1] exist and leaves at least
    // a program after the separator. The separator has to be the second word, so exec takes no
    // options of its own, and any later "--" belongs to the command and is kept.
    if (rest.size() < 3 || rest[0].starts_with("-") || rest[1] != "--") refuse(execUsage());
    Words command(rest.begin() + 2, rest.end());
    OperatorCredential credential = OperatorCredentialCatalog::credential(rest[0]);
    if (!credential.deliveryClass.allowsLegacyRawRead()) refuse(legacyRawOnly(credential, "exec"));
    // Runs before the command is moved into the result, so a refused command never reaches an
    // OperatorCommand.
    OperatorExecCommandGuard::check(command);
    OperatorCommand result = withCredential(OperatorCommand::Case::exec, std::move(credential));
    result.command = std::move(command);
    return result;
}

// Options come in pairs from the third word on. A repeated --reason, --requester or --timeout is
// accepted and the last one wins, unlike ingest and the parsers built on pairedOptions, which
// refuse a repeat.
OperatorCommand parseSet(const Words& words) {
    if (words.size() < 2) refuseWithUsage("Missing operator credential name");
    OperatorCredential credential = OperatorCredentialCatalog::credential(words[1]);
    if (!credential.allowManualSet) refuse(credential.name + " is created only by its purpose-built Vantle ceremony");
    // The credential is copied rather than moved because its display label is read on the next
    // line.
    OperatorCommand result = withCredential(OperatorCommand::Case::set, credential);
    // The defaults are set before the loop so that an option can simply overwrite them.
    result.reason = "Store the " + credential.displayLabel + " on " + std::string(PlatformWords::thisComputer);
    result.requester = "Local AI agent";
    result.timeout = 900;
    for (std::size_t index = 2; index < words.size(); index += 2) {
        const std::string& option = words[index];
        // Catches an option left without a partner: in set, name, --reason the index is 2 and the
        // size 3, so no value follows. Without it the next line would read past the end.
        if (index + 1 >= words.size()) refuse("Missing argument after " + option);
        const std::string& value = words[index + 1];
        // The origin options get the first look at each pair; when apply answers true the pair is
        // used up and the names below are not tried.
        if (result.origin.apply(option, value)) continue;
        if (option == "--reason") {
            result.reason = value;
        } else if (option == "--requester") {
            result.requester = value;
        } else if (option == "--timeout") {
            // Both bounds are accepted: 10 and 86400 pass, 9 and 86401 are refused, as is a word
            // that gives no number.
            const auto seconds = TypedWords::realNumber(value);
            if (!seconds || *seconds < 10 || *seconds > 86400) refuse("--timeout must be between 10 and 86400 seconds");
            result.timeout = *seconds;
        } else {
            refuse("Unknown option: " + option);
        }
    }
    return result;
}

// Steps word by word instead of in pairs, because --from-stdin stands alone while the other
// options take the word after them. Options may come in any order; whether they fit together is
// judged only after the loop, when all of them are known.
OperatorCommand parseIngest(const Words& words) {
    std::optional<std::string> name, path, pointer, incident;
    bool fromStdin = false;
    for (std::size_t index = 1; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word == "--from-stdin") {
            if (fromStdin) refuse("--from-stdin may be provided once");
            fromStdin = true;
            continue;
        }
        // Points at the local variable that receives the argument, so the missing and repeated
        // checks below are written once for all four options.
        std::optional<std::string>* slot = nullptr;
        if (word == "--as")
            slot = &name;
        else if (word == "--from-file")
            slot = &path;
        else if (word == "--json-pointer")
            slot = &pointer;
        else if (word == "--supersedes-incident")
            slot = &incident;
        else
            refuse("Unknown option: " + word);
        if (index + 1 >= words.size()) refuse("Missing argument after " + word);
        // Must come before the assignment, which would otherwise replace the first value silently.
        // The assignment also advances the index past the argument, so the loop does not read it
        // as an option.
        if (slot->has_value()) refuse(word + " may be provided once");
        *slot = words[++index];
        // Comparing addresses tells which option was just read; incident was filled right above,
        // so it can be dereferenced.
        if (slot == &incident && (!AgentGrammar::isIdentifier(*incident, 64) || !incident->starts_with("inc-")))
            refuse("An incident id looks like inc-YYYYMMDD-xxxxxxxx");
    }
    if (!name) refuseWithUsage("operator ingest requires --as <name>");
    // Together with the next check this leaves exactly one source, which is why testing path alone
    // is enough to choose between them afterwards.
    if (!path && !fromStdin) refuseWithUsage("operator ingest requires --from-file <path> or --from-stdin");
    if (path && fromStdin) refuse("operator ingest accepts exactly one of --from-file or --from-stdin");
    // The pointer goes along with either source and may be absent.
    OperatorIngestSource source = path ? OperatorIngestSource::file(*path, pointer) : OperatorIngestSource::standardInput(pointer);
    OperatorCommand result = withCredential(OperatorCommand::Case::ingest, OperatorCredentialCatalog::credential(*name));
    result.source = std::move(source);
    result.supersedesIncident = std::move(incident);
    return result;
}

// Options taken in pairs, each at most once; gives the value of each named option, in order.
std::vector<std::optional<std::string>> pairedOptions(const Words& words, const std::vector<std::string_view>& options) {
    // Each result sits at its option's position in the list, whatever the typed order. With
    // options --key and --to, the words transfer --to vault --key npm-publish-token give
    // npm-publish-token, then vault. An option not typed stays empty, and the caller decides
    // whether it was required.
    std::vector<std::optional<std::string>> values(options.size());
    for (std::size_t index = 1; index < words.size(); index += 2) {
        const std::string& word = words[index];
        if (index + 1 >= words.size()) refuse("Missing argument after " + word);
        std::size_t slot = 0;
        while (slot < options.size() && options[slot] != word) ++slot;
        // Has to precede any use of the slot, since a slot equal to the size lies outside values.
        if (slot == options.size()) refuse("Unknown option: " + word);
        if (values[slot]) refuse(word + " may be provided once");
        values[slot] = words[index + 1];
    }
    return values;
}

OperatorCommand parseTransfer(const Words& words) {
    auto values = pairedOptions(words, {"--key", "--to"});
    // Indexes 0 and 1 follow the order of the list passed above; changing that order means
    // changing them too.
    if (!values[0] || !values[1]) refuseWithUsage("operator transfer requires --key <name> and --to <destination-id>");
    OperatorCommand result = withCredential(OperatorCommand::Case::transfer, OperatorCredentialCatalog::credential(*values[0]));
    result.destinationId = *values[1];
    return result;
}

// Judges the artifact by its path text alone and never opens it. The result carries no credential,
// because this subcommand names none.
OperatorCommand parseSignRelease(const Words& words) {
    auto values = pairedOptions(words, {"--platform", "--version", "--artifact"});
    if (!values[0] || !values[1] || !values[2]) refuseWithUsage("operator sign-release requires --platform, --version, and --artifact");
    const std::string& platform = *values[0];
    const std::string& version = *values[1];
    const std::string& artifact = *values[2];
    if (platform != "macos" && platform != "windows" && platform != "linux") refuse("--platform must be macos, windows or linux");
    if (!isSemanticVersion(version)) refuse("--version must be a semantic x.y.z version");
    // Also ensures that the search for the last slash below finds one.
    if (!artifact.starts_with("/")) refuse("--artifact must be an absolute path");
    // The file name is cut off first so that a dot in a folder name cannot pass for an extension:
    // /builds.zip/app gives app, which has no extension and is refused on all three platforms.
    const std::string component = artifact.substr(artifact.rfind('/') + 1);
    const std::size_t dot = component.rfind('.');
    // For /tmp/App-1.2.0.ZIP the last dot of the file name is at 9 and the extension becomes zip,
    // so capital letters do not matter. A name without a dot, or ending in one, gives an empty
    // extension.
    const std::string extension = dot == std::string::npos ? std::string() : TypedWords::lowercasedASCII(component.substr(dot + 1));
    if (platform == "macos" && extension != "zip") refuse("A macos release artifact must be a .zip");
    if (platform == "windows" && extension != "exe") refuse("A windows release artifact must be a .exe");
    if (platform == "linux" && extension != "zip") refuse("A linux release artifact must be a .zip");
    OperatorCommand result;
    result.kind = OperatorCommand::Case::signRelease;
    result.platform = platform;
    result.version = version;
    result.artifactPath = artifact;
    return result;
}

OperatorCommand parseBrowserCapture(const Words& words) {
    // Four words are the subcommand, the name and at least two more. Beyond that the options are
    // carried on unchecked.
    if (words.size() < 4) refuse("Usage: vantle operator browser-capture <name> [options]");
    OperatorCommand result = withCredential(OperatorCommand::Case::browserCapture, OperatorCredentialCatalog::credential(words[1]));
    result.captureOptions.assign(words.begin() + 2, words.end());
    return result;
}

}  // namespace

// x.y.z with decimal parts, then optionally "-" or "+" and a tail of letters, digits, dots and
// hyphens. Scanned by hand in one pass: a backtracking matcher recurses per character, and the
// version is whatever the caller typed, of any length.
bool isSemanticVersion(std::string_view text) {
    // Compares ranges directly because the standard isdigit is undefined for negative char values,
    // which bytes outside ASCII can have.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            // The end is tested before the character is read; indexing a string_view at its size
            // is undefined.
            if (at == text.size() || text[at] != '.') return false;
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        // No progress means an empty part, so 1..2 is refused. Digits are never converted to a
        // number, so long parts cannot overflow and leading zeros pass.
        if (at == start) return false;
    }
    if (at == text.size()) return true;
    if (text[at] != '-' && text[at] != '+') return false;
    ++at;
    // A bare separator, as in 1.2.3-, is not a version.
    if (at == text.size()) return false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // "+" is not allowed inside the tail: 1.2.3-rc.1 and 1.2.3+5 pass, 1.2.3-rc+5 does not.
        if (!isDigit(c) && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && c != '.' && c != '-') return false;
    }
    return true;
}

const std::string& usage() {
    // A function-local static is initialised once even with several threads, and only on the first
    // call, so the catalog is not consulted during program start-up. The returned reference stays
    // valid while the program runs.
    static const std::string text = buildUsage();
    return text;
}

const std::string& execUsage() {
    static const std::string text =
        "Usage: vantle operator exec <name> -- <command> [args...]\n\n"
        "The value is written to <command>'s stdin and closed; its stdout and stderr are yours, and the exit status is its "
        "own. Nothing about the value touches argv or the environment.";
    return text;
}

OperatorCommand parse(const std::vector<std::string>& words) {
    // Must precede front(), which is undefined on an empty list.
    if (words.empty()) refuse(usage());
    const std::string& subcommand = words.front();
    if (subcommand == "list") {
        if (words.size() != 1) refuse("operator list accepts no additional options");
        // A default OperatorCommand already is the list command, since its kind starts as list and
        // its credential as absent.
        return OperatorCommand{};
    }
    if (subcommand == "read") return parseNamed(words, OperatorCommand::Case::read, "read");
    if (subcommand == "prove") return parseNamed(words, OperatorCommand::Case::prove, "prove");
    if (subcommand == "exec") return parseExec(words);
    if (subcommand == "set") return parseSet(words);
    if (subcommand == "ingest") return parseIngest(words);
    if (subcommand == "transfer") return parseTransfer(words);
    if (subcommand == "browser-capture") return parseBrowserCapture(words);
    if (subcommand == "sign-release") return parseSignRelease(words);
    // Reached for any subcommand not matched exactly, including one in other letter case. No
    // return follows because refuse does not come back.
    refuse(usage());
}

}  // namespace vantle::OperatorCommandParser
