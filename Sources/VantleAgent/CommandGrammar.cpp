// The sub-grammars of the command-line tool; the top-level words are the rows of the command
// table. The parser reads nothing from disk and starts nothing; it fails at the first fault it
// meets.

#include "VantleAgent/CommandTable.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/TypedWords.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretOutcome.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace vantle::VantleAgentCommand {

namespace {

using Words = std::vector<std::string>;

// Marked noreturn so that a parser may end in a call to it without a return value. The exception
// reaches runEntry, which prints the sentence as the error document and exits with the usage
// status.
[[noreturn]] void usage(std::string_view sentence) { throw AgentBridgeError::invalid(std::string(sentence)); }

const std::string phraseReceiptUsage = "Usage: vantle phrase receipt [--project <name>] [--expect <sha256:...>]";
const std::string assistSSHUsage = "Usage: vantle assist ssh <name> [--print] [--] [remote command...]";

// The size test comes first because an iterator past the end would be undefined; a count at or
// beyond the length gives an empty list.
Words after(const Words& words, std::size_t count) {
    if (words.size() <= count) return {};
    return Words(words.begin() + static_cast<std::ptrdiff_t>(count), words.end());
}

// Looks at the first character alone: the path is neither normalised nor looked up.
bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Standard input to its end. Throws SystemError with the failed read's errno.
Bytes readStandardInput() {
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        // A full buffer means more may follow, so the stream's state is looked at after a short
        // count only. Input of exactly 65536 bytes takes a second read, which returns 0 and ends
        // the loop.
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, stdin);
        bytes.insert(bytes.end(), buffer, buffer + count);
        if (count == sizeof buffer) continue;
        if (!std::ferror(stdin)) break;  // the end of the input
        // An interrupted read is not a failure. Its bytes are already appended, so the error flag
        // is cleared and reading goes on; left set, the flag would make the next short read at the
        // real end look like an error.
        if (errno != EINTR) throw SystemError(errno, "read", "standard input");
        std::clearerr(stdin);
    }
    return bytes;
}

}  // namespace

// Reads the options in any order, starting after the command word at index 0. Generation flags
// that stand alone are tried first; whatever is left must come with a value. The value is taken as
// it stands, even if it begins with dashes.
RequestArguments parseRequest(const Words& words) {
    RequestArguments result;
    GenerationOptions generation;
    bool sawProject = false, sawField = false, sawReason = false, sawReplace = false;
    std::size_t index = 1;
    while (index < words.size()) {
        const std::string& option = words[index];
        if (generation.apply(option)) {
            index += 1;
            continue;
        }
        if (index + 1 >= words.size()) usage("Missing argument after " + option);
        const std::string& value = words[index + 1];
        index += 2;
        // The origin and generation options take their pair here; a pair neither of them claims
        // falls through to the request's own options.
        if (result.origin.apply(option, value) || generation.apply(option, value)) continue;
        if (option == "--project") {
            if (sawProject) usage("--project may be provided once");
            sawProject = true;
            result.project = value;
        } else if (option == "--field") {
            if (sawField) usage("--field may be provided once");
            sawField = true;
            result.field = value;
        } else if (option == "--reason") {
            if (sawReason) usage("--reason may be provided once");
            sawReason = true;
            result.reason = value;
        } else if (option == "--requester") {
            result.requester = value;
        } else if (option == "--replace-existing") {
            if (sawReplace) usage("--replace-existing may be provided once");
            sawReplace = true;
            result.expectedKeyId = TypedWords::lowercasedASCII(value);
        } else if (option == "--from-peer") {
            // The optional serves as its own seen mark, so no separate flag is kept for this
            // option.
            if (result.fromPeer) usage("--from-peer may be provided once");
            if (!AgentGrammar::isDisplayText(value, 100)) usage("--from-peer names a group party by display name");
            result.fromPeer = value;
        } else if (option == "--timeout") {
            auto seconds = TypedWords::realNumber(value);
            // Both bounds are allowed and fractions pass: 12.5 is kept as given. A peer request
            // later cuts the value to whole seconds, so 90.7 waits 90, and the lower bound of 10
            // still holds after the cut.
            if (!seconds || *seconds < 10 || *seconds > 86400) usage("--timeout must be between 10 and 86400 seconds");
            result.timeout = *seconds;
        } else {
            usage("Unknown option: " + option);
        }
    }
    // The marks record that an option was given, not that its value is usable: an empty --project
    // passes here and is left to the trial request below.
    if (!sawProject || !sawField || !sawReason) usage("--project, --field, and --reason are required");
    // Resolved after the loop because it needs the project and field, which may follow the
    // generation options on the command line.
    result.generation = generation.resolve(result.project, result.field);
    if (result.fromPeer && result.generation) usage("--from-peer and --generate cannot be combined");

    // A trial request, checked as the app would check it and dropped: a bad project, field,
    // reason, requester or key id is refused before anything is queued or started.
    AgentRequestOrigin stated{result.origin.harness, result.origin.model, result.origin.project, result.origin.session};
    // One clock reading serves as both creation and checking time, so the trial cannot age between
    // the two. The request that is really sent is built later, at dispatch, with its own time.
    BridgeDate now = Clock::system().now();
    bridgeRequest(result, now, stated).validate(now, false);
    return result;
}

// For `status` the command goes back as constructed, so this relies on status being the default
// kind. A create or receive with a missing or surplus word matches neither inner form and falls
// through to the usage error.
PhraseAgentCommand parsePhrase(const Words& words) {
    PhraseAgentCommand command;
    if (words.size() == 1 && words[0] == "status") return command;
    if (!words.empty() && words[0] == "receipt") return parsePhraseReceipt(after(words, 1));
    if (!words.empty() && (words[0] == "create" || words[0] == "receive")) {
        command.kind = words[0] == "create" ? PhraseAgentCommand::Case::create : PhraseAgentCommand::Case::receive;
        if (words.size() == 2 && words[1] == "--personal") {
            command.domain = PhraseRootDomain::personal();
            return command;
        }
        if (words.size() == 3 && words[1] == "--project") {
            command.domain = PhraseRootDomain(words[2]);
            return command;
        }
    }
    usage(phraseUsage);
}

// Both options may be absent. Each optional doubles as a seen mark: a second --project fails its
// condition and ends in the last branch, as an unknown option does.
PhraseAgentCommand parsePhraseReceipt(const Words& words) {
    PhraseAgentCommand command;
    command.kind = PhraseAgentCommand::Case::receipt;
    for (std::size_t index = 0; index < words.size(); index += 2) {
        const std::string& option = words[index];
        if (index + 1 >= words.size()) usage(phraseReceiptUsage);
        const std::string& value = words[index + 1];
        if (option == "--project" && !command.project) {
            command.project = value;
        } else if (option == "--expect" && !command.expect) {
            command.expect = value;
        } else {
            usage(phraseReceiptUsage);
        }
    }
    // An expected value has meaning only beside a named project, so --expect alone is refused.
    if (command.expect && !command.project) usage(phraseReceiptUsage);
    // The domain is built for its check of the name and then dropped; the command carries the
    // plain string on to the lane.
    if (command.project) (void)PhraseRootDomain(*command.project);
    return command;
}

// The word count settles which form is meant before any word is indexed: four words for a project,
// three for the personal domain. A relative path matches neither and gets the usage sentence.
EncryptArguments parseEncryptOperation(const Words& words) {
    if (words.size() == 4 && words[0] == "encrypt" && words[1] == "--project" && isAbsolute(words[3]))
        return EncryptArguments{PhraseRootDomain(words[2]), words[3]};
    if (words.size() == 3 && words[0] == "encrypt" && words[1] == "--personal" && isAbsolute(words[2]))
        return EncryptArguments{PhraseRootDomain::personal(), words[2]};
    usage(encryptUsage);
}

DecryptArguments parseDecryptOperation(const Words& words) {
    if (words.size() == 2 && isAbsolute(words[1])) return DecryptArguments{words[1]};
    usage(decryptUsage);
}

// Takes the known options out of a copy one by one, so their order is free, and then checks what
// is left against the subcommand.
RecoveryAgentCommand parseRecovery(const Words& words) {
    if (words.empty()) usage(recoveryUsage);
    const std::string& sub = words.front();
    Words options = after(words, 1);
    RecoveryAgentCommand command;

    // Removes the first occurrence only. A repeated --dry-run stays in the list and fails the
    // --vault test below.
    if (auto found = std::find(options.begin(), options.end(), "--dry-run"); found != options.end()) {
        command.dryRun = true;
        options.erase(found);
    }
    if (auto found = std::find(options.begin(), options.end(), "--replication-receipt"); found != options.end()) {
        auto value = std::next(found);
        // The end test must come before the dereference, since the option may be the last word.
        if (value == options.end() || !isAbsolute(*value)) usage(recoveryUsage);
        command.replicationReceipt = *value;
        options.erase(found, std::next(value));
    }
    // By now nothing but one --vault pair may remain; unknown words, repeats and a vault path that
    // is not absolute all end here.
    if (!options.empty()) {
        if (options.size() != 2 || options[0] != "--vault" || !isAbsolute(options[1])) usage(recoveryUsage);
        command.vault = options[1];
    }

    // Each subcommand refuses the options its lane would not be given, so that a caller's option
    // is never silently dropped: a dry run belongs to restore, a replication receipt to status and
    // restore-plan, and rehearse takes none.
    if (sub == "status" || sub == "restore-plan") {
        if (command.dryRun) usage(recoveryUsage);
        command.kind = sub == "status" ? RecoveryAgentCommand::Case::status : RecoveryAgentCommand::Case::restorePlan;
        return command;
    }
    if (sub == "restore") {
        if (command.replicationReceipt) usage(recoveryUsage);
        command.kind = RecoveryAgentCommand::Case::restore;
        return command;
    }
    if (sub == "rehearse") {
        if (command.dryRun || command.replicationReceipt || command.vault) usage(recoveryUsage);
        command.kind = RecoveryAgentCommand::Case::rehearse;
        return command;
    }
    usage(recoveryUsage);
}

// Splits the words into the tool's own options, the name and the remote command. `web --print --
// ls -l` gives the query web, print only, and the remote words ls and -l. Without the `--`, the -l
// would be refused as an unknown option; plain remote words such as `web uptime` need no
// separator.
AssistSSHArguments parseAssistSSH(const Words& words) {
    AssistSSHArguments arguments;
    bool sawName = false;
    bool remoteOnly = false;
    for (const std::string& word : words) {
        // Tested before the other branches, so after the first `--` even --print or another `--`
        // goes to the remote command unchanged.
        if (remoteOnly) {
            arguments.remote.push_back(word);
        } else if (word == "--") {
            remoteOnly = true;
        } else if (word == "--print") {
            arguments.printOnly = true;
        } else if (word.starts_with("-")) {
            usage(assistSSHUsage);
        } else if (!sawName) {
            sawName = true;
            arguments.query = word;
        } else {
            arguments.remote.push_back(word);
        }
    }
    // Catches both a missing name and one given as an empty string.
    if (arguments.query.empty()) usage(assistSSHUsage);
    return arguments;
}

LocalPrivateUpdateArguments parseLocalPrivateUpdate(const Words& words) {
    // Five words are enough to index the mode and enter the loop; a complete command has at least
    // six. With exactly five, the loop names the option that lacks its value.
    if (words.size() < 5 || words[0] != "local") usage(updateLocalUsage);
    auto mode = fromRawValue<LocalPrivateUpdateRequest::Mode>(words[1]);
    if (!mode) usage(updateLocalUsage);
    std::optional<std::string> artifact, manifest;
    double wait = LocalPrivateUpdateArguments::defaultWait;
    for (std::size_t index = 2; index < words.size(); index += 2) {
        const std::string& option = words[index];
        if (index + 1 >= words.size()) usage("Missing argument after " + option);
        const std::string& value = words[index + 1];
        if (option == "--artifact") {
            if (artifact) usage("--artifact may be provided once");
            artifact = value;
        } else if (option == "--manifest") {
            if (manifest) usage("--manifest may be provided once");
            manifest = value;
        } else if (option == "--wait") {
            auto seconds = TypedWords::realNumber(value);
            // Both bounds are allowed. A repeated --wait replaces the earlier one, and without the
            // option the default stands.
            if (!seconds || *seconds < 5 || *seconds > 300) usage("--wait must be between 5 and 300 seconds");
            wait = *seconds;
        } else {
            usage("Unknown update option: " + option);
        }
    }
    if (!artifact || !manifest) usage("Local update requires --artifact and --manifest");
    // A fresh id is made for each parse, and the request is validated before it is moved into the
    // result, so a caller never receives one that failed the check.
    LocalPrivateUpdateRequest request("lupd_" + Uuid::randomDigits(), *mode, *artifact, *manifest);
    request.validate();
    return LocalPrivateUpdateArguments{std::move(request), wait};
}

// Hands back empty input as empty bytes; the refusal of an empty document lies in
// readPlanDocument.
Bytes readPlanDocumentFromStandardInput() { return readStandardInput(); }

// A path of `-` means standard input. Empty input is refused from either source, but as an invalid
// request from standard input and as an I/O failure from a file.
Bytes readPlanDocument(const std::string& path) {
    if (path == "-") {
        Bytes bytes = readStandardInput();
        if (bytes.empty()) throw AgentBridgeError::invalid("No bulk plan document arrived on stdin");
        return bytes;
    }
    const std::string failure = "The bulk plan file could not be read: " + path;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw AgentBridgeError::io(failure);
    // The last block is usually short, which makes the read report failure while gcount still
    // holds its bytes; the loop tests both so that this tail is kept.
    Bytes bytes;
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    // A read error also ends the loop, so it is told apart from the end of the file here;
    // otherwise a plan cut short could be passed on as whole.
    if (file.bad() || bytes.empty()) throw AgentBridgeError::io(failure);
    return bytes;
}

}  // namespace vantle::VantleAgentCommand
