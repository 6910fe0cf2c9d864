// The grammar of the command-line tool: the top-level words and the sub-grammars it owns. The
// parser reads nothing from disk and starts nothing; it fails at the first fault it meets.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/AgentGrammar.h"
#include "VantleAgentProtocol/GeneratedSecretOutcome.h"
#include "VantlePlatform/SecureRandom.h"
#include "VantlePlatform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vantle::VantleAgentCommand {

namespace {

using Words = std::vector<std::string>;

[[noreturn]] void usage(std::string sentence) { throw AgentBridgeError::invalid(std::move(sentence)); }

const std::string requestStatusUsage = "Usage: vantle request status [--project <project>]";
const std::string phraseUsage = "Usage: vantle phrase <status|create|receive|receipt> [--personal | --project <name>]";
const std::string phraseReceiptUsage = "Usage: vantle phrase receipt [--project <name>] [--expect <sha256:...>]";
const std::string encryptUsage = "Usage: vantle encrypt (--personal | --project <name>) <absolute-path>";
const std::string decryptUsage = "Usage: vantle decrypt <absolute-archive-path>";
const std::string recoveryUsage =
    "Usage:\n"
    "  vantle recovery status [--vault <absolute-path>] [--replication-receipt <absolute-path>]\n"
    "  vantle recovery restore-plan [--vault <absolute-path>] [--replication-receipt <absolute-path>]\n"
    "  vantle recovery restore [--vault <absolute-path>] [--dry-run]\n"
    "  vantle recovery rehearse";
const std::string assistUsage =
    "Usage: vantle assist <status|key [--json]|ssh <name>|sweep [--confirm]|reprovision [--confirm]|cut <grantId> --group "
    "<project>|revoke-all>";
const std::string assistSSHUsage = "Usage: vantle assist ssh <name> [--print] [--] [remote command...]";
const std::string updateLocalUsage =
    "Usage: vantle update local <preflight|install> --artifact <absolute-zip> --manifest <absolute-json> [--wait <seconds>]";

// A real number as typed: the whole word, finite, no leading white space.
std::optional<double> realNumber(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string lowercasedASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

Words after(const Words& words, std::size_t count) {
    if (words.size() <= count) return {};
    return Words(words.begin() + static_cast<std::ptrdiff_t>(count), words.end());
}

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A fresh random (version 4) UUID as 32 lower-case hexadecimal digits.
std::string randomUUIDDigits() {
    Bytes bytes = SecureRandom::bytes(16);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return hexLower(bytes);
}

AgentCommand parseRequestStatus(const Words& raw) {
    if (raw.empty()) return AgentCommand::withRawWords(AgentCommand::Case::requestStatus, raw);
    if (raw.size() == 2 && raw[0] == "--project" && AgentGrammar::isIdentifier(raw[1], 128))
        return AgentCommand::withRawWords(AgentCommand::Case::requestStatus, raw);
    usage(requestStatusUsage);
}

// request-auth and request-access: a name first, never an option.
AgentCommand parseNamedGroupRequest(AgentCommand::Case kind, const Words& raw, const char* sentence) {
    if (raw.empty() || raw.front().starts_with("--")) usage(sentence);
    return AgentCommand::withRawWords(kind, raw);
}

AgentCommand parseAssist(const Words& raw) {
    if (raw.empty()) usage(assistUsage);
    const std::string& sub = raw.front();
    if (sub == "ssh") return AgentCommand::assistSSH(parseAssistSSH(after(raw, 1)));
    if (sub == "status" || sub == "revoke-all" || sub == "sweep" || sub == "cut" || sub == "reprovision" || sub == "key")
        return AgentCommand::withRawWords(AgentCommand::Case::assist, raw);
    usage(assistUsage);
}

AgentCommand parsePeer(const Words& raw) {
    if (!raw.empty() && raw.front() == "status") return AgentCommand::withRawWords(AgentCommand::Case::peerStatus, after(raw, 1));
    if (!raw.empty() && raw.front() == "continuity") {
        Words rest = after(raw, 1);
        if (std::find(rest.begin(), rest.end(), "--project") == rest.end())
            usage("Usage: vantle peer continuity --project <project> [--expected-group-id <id>] [--expected-device-key-id <id>]");
        return AgentCommand::withRawWords(AgentCommand::Case::peerContinuity, rest);
    }
    usage("Usage: vantle peer <status|continuity> ...");
}

}  // namespace

const std::string& topLevelUsage() {
    static const std::string text =
        "Usage:\n"
        "  vantle request --project <project> --field <field> --reason <reason> [--replace-existing <current-key-id>] "
        "[--requester <label>] [--timeout <seconds>] [--harness <id>] [--model <text>] [--origin-project <id>] [--session <id>]\n"
        "  vantle request --project <project> --field <field> --reason <reason> --generate [--policy <name>] "
        "[--destination <spec>]... [--rotate | --replace-existing <current-key-id>]\n"
        "  vantle request --project <project> --field <field> --reason <reason> --from-peer <party> "
        "[--replace-existing <current-key-id>] [--requester <label>] [--timeout <seconds>]\n"
        "  vantle request status [--project <project>]\n"
        "  vantle phrase status\n"
        "  vantle phrase create (--personal | --project <name>)\n"
        "  vantle phrase receive (--personal | --project <name>)\n"
        "  vantle phrase receipt [--project <name>] [--expect <sha256:...>]\n"
        "  vantle encrypt (--personal | --project <name>) <absolute-folder>\n"
        "  vantle decrypt <absolute-archive.vtarchive>\n"
        "  vantle derive (--personal | --project <name>) --purpose <purpose> --epoch <n> [--receipt]\n"
        "  vantle recovery status [--vault <path>] [--replication-receipt <path>]\n"
        "  vantle recovery restore-plan [--vault <path>] [--replication-receipt <path>]\n"
        "  vantle recovery restore [--vault <absolute-path>] [--dry-run]\n"
        "  vantle recovery rehearse\n"
        "  vantle bulk <plan|submit|status|cancel> ...\n"
        "  vantle operator <set|read|exec|prove|list|ingest|transfer|sign-release> ...\n"
        "  vantle operator exec <name> -- <command> [args...]\n"
        "  vantle keys <authorize|set|rename|plan|ingest|read|list|browser-envelope|browser-connectors> ...\n"
        "  vantle keys <authorize|set> --plan <file|-> [--expected-digest <sha256:...>]\n"
        "  vantle keys ingest --plan <file> --from-stdin [--expected-digest <sha256:...>]\n"
        "  vantle incident <open|remediate|superseded|revoked|resolve|list|show|status> ...\n"
        "  vantle credential <risk|fingerprint|compare|probe-scope|classify> ...\n"
        "  vantle credential plan --file <plan.json>\n"
        "  vantle credential apply --file <plan.json> [--expected-digest <sha256>]\n"
        "  vantle credential retire <custody:<p>:<FIELD> | operator:<name>> --reason <why>\n"
        "  vantle infrastructure-control authorize --stdin [--include-public-key]\n"
        "  vantle infrastructure-control identity <initialize|public-key|prove-non-exportable>\n"
        "  vantle infrastructure-control recovery-plan --current-pinned-root-key-id <kid>\n"
        "  vantle infrastructure-control status\n"
        "  vantle group <create|list|status|pair|retire-device> ...\n"
        "  vantle presence list [--group <project>]\n"
        "  vantle fleet status\n"
        "  vantle peer status [<name>] [--group <project>]\n"
        "  vantle peer continuity --project <project> [--expected-group-id <id>] [--expected-device-key-id <id>]\n"
        "  vantle invite <name> --group <project> [--request-access-days <n> [--reason <reason>]]\n"
        "  vantle request-auth <name> --group <project> [--reason <reason>]\n"
        "  vantle request-access <name> --group <project> [--days <n>] [--reason <reason>] [--wait <seconds>]\n"
        "  vantle assist <status|key|ssh|sweep|reprovision|cut <grantId> --group <p>|revoke-all>\n"
        "  vantle assist key [--json]\n"
        "  vantle assist ssh <name> [--print] [--] [remote command...]\n"
        "  vantle assist <sweep|reprovision> [--confirm]\n"
        "  vantle update\n"
        "  vantle update local <preflight|install> --artifact <absolute-zip> --manifest <absolute-json> [--wait <seconds>]\n"
        "  vantle show-setup\n"
        "  vantle --version | -v | version\n"
        "\n"
        "A request asks the person at this computer for a value; the agent gets back a receipt that names what was "
        "stored, never the value. With --generate, Vantle mints the value itself and places it where --destination "
        "says. With --from-peer, a member of the project's group types the value on their own device.\n"
        "Credential plans, bulk hand-over and project-key plans are value-free documents that the person approves "
        "as a whole. Recovery commands report and rehearse personal recovery; restore needs the person's phrase.\n"
        "Group, presence, fleet and peer commands report custody groups and their devices; request-access asks a "
        "group for time-limited access. Assist commands manage the loopback SSH tunnel and its grants. Incident "
        "commands keep the register of leaked credentials. Infrastructure-control authorizes signers with the "
        "device-bound identity. --version prints this tool's version and warns when the installed app differs.";
    return text;
}

AgentCommand parse(const Words& arguments) {
    if (arguments.empty()) usage(topLevelUsage());
    const std::string& word = arguments.front();
    Words rest = after(arguments, 1);
    if (word == "phrase") return AgentCommand::phrase(parsePhrase(rest));
    if (word == "encrypt") return AgentCommand::encrypt(parseEncryptOperation(arguments));
    if (word == "decrypt") return AgentCommand::decrypt(parseDecryptOperation(arguments));
    if (word == "derive") return AgentCommand::withRawWords(AgentCommand::Case::derive, rest);
    if (word == "recovery") return AgentCommand::recovery(parseRecovery(rest));
    if (word == "request") {
        if (!rest.empty() && rest.front() == "status") return parseRequestStatus(after(rest, 1));
        return AgentCommand::request(parseRequest(arguments));
    }
    // bulk, operator, keys, incident, credential, infrastructure-control, group and invite are
    // parsed by their own families' grammars, which this tool does not carry yet: until then
    // they get the top-level usage like any unknown word.
    if (word == "request-auth")
        return parseNamedGroupRequest(AgentCommand::Case::requestAuth, rest, "request-auth requires a name and --group <project>");
    if (word == "request-access")
        return parseNamedGroupRequest(AgentCommand::Case::requestAccess, rest,
                                      "request-access requires a name and --group <project>");
    if (word == "presence") {
        if (rest.empty() || rest.front() != "list") usage("Usage: vantle presence list [--group <project>]");
        return AgentCommand::withRawWords(AgentCommand::Case::presence, after(rest, 1));
    }
    if (word == "fleet") {
        if (rest.size() != 1 || rest.front() != "status") usage("Usage: vantle fleet status");
        return AgentCommand::fleetStatus();
    }
    if (word == "peer") return parsePeer(rest);
    if (word == "assist") return parseAssist(rest);
    if (word == "update") {
        if (rest.empty()) return AgentCommand::remote(RemoteCommand::Case::update);
        return AgentCommand::localPrivateUpdate(parseLocalPrivateUpdate(rest));
    }
    if (word == "show-setup") return AgentCommand::remote(RemoteCommand::Case::showSetup);
    usage(topLevelUsage());
}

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
            result.expectedKeyId = lowercasedASCII(value);
        } else if (option == "--from-peer") {
            if (result.fromPeer) usage("--from-peer may be provided once");
            if (!AgentGrammar::isDisplayText(value, 100)) usage("--from-peer names a group party by display name");
            result.fromPeer = value;
        } else if (option == "--timeout") {
            auto seconds = realNumber(value);
            if (!seconds || *seconds < 10 || *seconds > 86400) usage("--timeout must be between 10 and 86400 seconds");
            result.timeout = *seconds;
        } else {
            usage("Unknown option: " + option);
        }
    }
    if (!sawProject || !sawField || !sawReason) usage("--project, --field, and --reason are required");
    result.generation = generation.resolve(result.project, result.field);
    if (result.fromPeer && result.generation) usage("--from-peer and --generate cannot be combined");

    // A trial request, checked as the app would check it and dropped: a bad project, field,
    // reason, requester or key id is refused before anything is queued or started.
    AgentRequestOrigin stated{result.origin.harness, result.origin.model, result.origin.project, result.origin.session};
    BridgeDate now = std::chrono::system_clock::now();
    bridgeRequest(result, now, stated).validate(now, false);
    return result;
}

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
    if (command.expect && !command.project) usage(phraseReceiptUsage);
    if (command.project) (void)PhraseRootDomain(*command.project);
    return command;
}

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

RecoveryAgentCommand parseRecovery(const Words& words) {
    if (words.empty()) usage(recoveryUsage);
    const std::string& sub = words.front();
    Words options = after(words, 1);
    RecoveryAgentCommand command;

    if (auto found = std::find(options.begin(), options.end(), "--dry-run"); found != options.end()) {
        command.dryRun = true;
        options.erase(found);
    }
    if (auto found = std::find(options.begin(), options.end(), "--replication-receipt"); found != options.end()) {
        auto value = std::next(found);
        if (value == options.end() || !isAbsolute(*value)) usage(recoveryUsage);
        command.replicationReceipt = *value;
        options.erase(found, std::next(value));
    }
    if (!options.empty()) {
        if (options.size() != 2 || options[0] != "--vault" || !isAbsolute(options[1])) usage(recoveryUsage);
        command.vault = options[1];
    }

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

AssistSSHArguments parseAssistSSH(const Words& words) {
    AssistSSHArguments arguments;
    bool sawName = false;
    bool remoteOnly = false;
    for (const std::string& word : words) {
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
    if (arguments.query.empty()) usage(assistSSHUsage);
    return arguments;
}

LocalPrivateUpdateArguments parseLocalPrivateUpdate(const Words& words) {
    if (words.size() < 5 || words[0] != "local") usage(updateLocalUsage);
    auto mode = LocalPrivateUpdateRequest::modeFromRawValue(words[1]);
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
            auto seconds = realNumber(value);
            if (!seconds || *seconds < 5 || *seconds > 300) usage("--wait must be between 5 and 300 seconds");
            wait = *seconds;
        } else {
            usage("Unknown update option: " + option);
        }
    }
    if (!artifact || !manifest) usage("Local update requires --artifact and --manifest");
    LocalPrivateUpdateRequest request("lupd_" + randomUUIDDigits(), *mode, *artifact, *manifest);
    request.validate();
    return LocalPrivateUpdateArguments{std::move(request), wait};
}

Bytes readPlanDocument(const std::string& path) {
    if (path == "-") {
        Bytes bytes;
        std::uint8_t buffer[65536];
        for (;;) {
            ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) throw SystemError(errno, "read", "standard input");
            if (count == 0) break;
            bytes.insert(bytes.end(), buffer, buffer + count);
        }
        if (bytes.empty()) throw AgentBridgeError::invalid("No bulk plan document arrived on stdin");
        return bytes;
    }
    const std::string failure = "The bulk plan file could not be read: " + path;
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw AgentBridgeError::io(failure);
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ::close(descriptor);
            throw AgentBridgeError::io(failure);
        }
        if (count == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    ::close(descriptor);
    if (bytes.empty()) throw AgentBridgeError::io(failure);
    return bytes;
}

}  // namespace vantle::VantleAgentCommand
