#include "Vantle/Production/TollhouseRunner.h"

#include "Vantle/Production/ProductionTool.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/Files/RootOnlyFolders.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Session/SessionEnvironment.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <array>
#include <cstdint>

namespace vantle {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (isSpace(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// UTF-8 with every ill-formed sequence replaced by U+FFFD, as the tool's text is shown.
std::string lossyUTF8(ByteView bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (Unicode::isValidUTF8(raw)) return std::string(raw);
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto lead = static_cast<unsigned char>(raw[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length != 0 && i + length <= raw.size() && Unicode::isValidUTF8(raw.substr(i, length))) {
            out.append(raw.substr(i, length));
            i += length;
        } else {
            Unicode::appendUTF8(out, Unicode::replacementCharacter);
            ++i;
        }
    }
    return out;
}

// The tool's error stream is read by hand, in one pass per pattern: a backtracking matcher
// recurses per character and a long stream would exhaust the stack.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The three digits after the first "Cairnhold request failed with HTTP " that has them.
std::optional<std::string> cairnholdStatus(std::string_view text) {
    constexpr std::string_view lead = "Cairnhold request failed with HTTP ";
    for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
        const std::size_t digits = at + lead.size();
        if (digits + 3 <= text.size() && isDigit(text[digits]) && isDigit(text[digits + 1]) && isDigit(text[digits + 2]))
            return std::string(text.substr(digits, 3));
    }
    return std::nullopt;
}

struct R2ManagementFailure {
    bool invalidEnvelope = false;
    std::string status;        // three digits, when not an invalid envelope
    std::string providerCode;  // digits, when the tool named one
};

// "Cloudflare R2 API <GET|POST|PUT|DELETE> /r2/<path> returned an invalid envelope", or
// "... /r2/<path> failed with HTTP <3 digits>" optionally followed by " (code <digits>)". An
// invalid envelope anywhere in the text wins over a failure status, as it is checked first.
std::optional<R2ManagementFailure> r2ManagementFailure(std::string_view text) {
    constexpr std::string_view lead = "Cloudflare R2 API ";
    const auto isPathCharacter = [](char c) {
        return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '~' || c == '%' || c == '/' ||
               c == '-';
    };
    // Where the text after "<method> /r2/<path>" starts, for the mention at `at`.
    const auto afterPath = [&](std::size_t at) -> std::optional<std::size_t> {
        std::string_view rest = text.substr(at + lead.size());
        std::size_t method = 0;
        for (std::string_view name : {"GET", "POST", "PUT", "DELETE"}) {
            if (rest.starts_with(name)) method = name.size();
        }
        if (method == 0 || !rest.substr(method).starts_with(" /r2/")) return std::nullopt;
        std::size_t end = at + lead.size() + method + 5;
        const std::size_t start = end;
        while (end < text.size() && isPathCharacter(text[end])) ++end;
        if (end == start) return std::nullopt;
        return end;
    };
    for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
        const auto end = afterPath(at);
        if (end && text.substr(*end).starts_with(" returned an invalid envelope")) return R2ManagementFailure{true, {}, {}};
    }
    for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
        const auto end = afterPath(at);
        constexpr std::string_view failed = " failed with HTTP ";
        if (!end || !text.substr(*end).starts_with(failed)) continue;
        const std::size_t digits = *end + failed.size();
        if (digits + 3 > text.size() || !isDigit(text[digits]) || !isDigit(text[digits + 1]) || !isDigit(text[digits + 2])) continue;
        R2ManagementFailure failure{false, std::string(text.substr(digits, 3)), {}};
        constexpr std::string_view code = " (code ";
        if (text.substr(digits + 3).starts_with(code)) {
            std::size_t stop = digits + 3 + code.size();
            const std::size_t first = stop;
            while (stop < text.size() && isDigit(text[stop])) ++stop;
            if (stop > first && stop < text.size() && text[stop] == ')')
                failure.providerCode = std::string(text.substr(first, stop - first));
        }
        return failure;
    }
    return std::nullopt;
}

bool isExecutableFile(const std::filesystem::path& path) { return ChildProcess::canExecute(path); }

}  // namespace

TollhouseRunner::TollhouseRunner(std::filesystem::path executable, std::filesystem::path home, std::string user,
                                 std::chrono::milliseconds timeLimit)
    : executable_(std::move(executable)), home_(std::move(home)), user_(std::move(user)), timeLimit_(timeLimit) {}

TollhouseRunner TollhouseRunner::forCurrentAccount(std::chrono::milliseconds timeLimit) {
    const std::optional<UserAccount> account = UserFolders::currentAccount();
    // No place: the install's setting, read at each run, so a reinstall takes effect at once. The
    // tool's home is the install's, never the person's: nothing an agent writes there becomes the
    // tool's configuration or an interpreter's start-up file.
    return TollhouseRunner(std::filesystem::path(), InstallSettings::programHome(), account ? account->loginName : std::string(),
                           timeLimit);
}

std::string TollhouseRunner::searchPath() { return RootOnlyFolders::searchPath("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"); }

std::vector<std::string> TollhouseRunner::safeEnvironment(const std::vector<std::string>& ambient, const std::optional<std::string>& host,
                                                          const std::filesystem::path& home, const std::string& user) {
    std::vector<std::string> environment{"HOME=" + home.string(), "LC_ALL=en_US.UTF-8", "NO_COLOR=1", "PATH=" + searchPath(),
                                         "USER=" + user};
    // The configuration folder is the tool's home's, whatever this process was given: an ambient
    // one is the person's, which an agent writes.
    environment.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    const auto agent = SessionEnvironment::inheritedValue(ambient, "SSH_AUTH_SOCK");
    if (agent && !agent->empty() && agent->front() == '/') environment.push_back("SSH_AUTH_SOCK=" + std::string(*agent));
    if (host) {
        if (!AgentGrammar::isIdentifier(*host, 64)) throw TollhouseClientError::failed("The production host coordinate is invalid");
        environment.push_back("TOLLHOUSE_HOST=" + *host);
    }
    return environment;
}

std::string TollhouseRunner::firstBytes(const FileDescriptor& tool) {
    std::array<std::uint8_t, 256> head{};
    std::size_t count = 0;
    while (count < head.size()) {
        const ssize_t got = tool.readSome(head.data() + count, head.size() - count);
        if (got <= 0) break;
        count += static_cast<std::size_t>(got);
    }
    return std::string(reinterpret_cast<const char*>(head.data()), count);
}

void TollhouseRunner::assertInterpreterIsReachable(const std::filesystem::path& executable, std::string_view head,
                                                   std::string_view searchPath) {
    const std::optional<std::string> command = interpreterCommand(head);
    if (!command || resolve(*command, searchPath)) return;
    throw TollhouseClientError::failed("The Tollhouse CLI at " + executable.string() + " needs `" + *command +
                                       "`, which is not on the PATH this app runs commands with. `tollhouse` itself is fine "
                                       "— its interpreter is missing. Reinstall or restore `" +
                                       *command + "`, then retry.");
}

std::optional<std::string> TollhouseRunner::interpreterCommand(std::string_view text) {
    const std::size_t count = text.size();
    if (count < 2 || text.substr(0, 2) != "#!") return std::nullopt;
    if (!Unicode::isValidUTF8(text)) return std::nullopt;
    std::string_view line = text.substr(2, text.find('\n') == std::string_view::npos ? std::string_view::npos : text.find('\n') - 2);
    const std::vector<std::string> words = splitWords(line);
    if (words.empty()) return std::nullopt;
    const std::string& first = words.front();
    const bool isEnv = first.size() >= 4 && first.compare(first.size() - 4, 4, "/env") == 0;
    if (!isEnv) {
        if (isExecutableFile(first)) return std::nullopt;
        return first;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].front() != '-') return words[i];
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> TollhouseRunner::resolve(const std::string& command, std::string_view searchPath) {
    return ChildProcess::findProgram(command, searchPath);
}

std::string TollhouseRunner::protectedFailureMessage(ByteView standardError) {
    std::string text = lossyUTF8(standardError);
    struct Wipe {
        std::string& text;
        ~Wipe() { wipeBytes(text); }
    } wipe{text};
    auto contains = [&](std::string_view needle) { return text.find(needle) != std::string::npos; };
    if (contains("Secret intake is missing required field(s):")) {
        return "Tollhouse refused this field because unrelated required fields are missing. Update the Vantle/Tollhouse "
               "field-scoped intake contract; no production write occurred.";
    }
    if (contains("Field-scoped secret intake requires exactly")) {
        return "Tollhouse refused an intake envelope that does not match the approved single field; no production write occurred.";
    }
    if (contains("Secret intake contains undeclared field")) {
        return "Tollhouse refused an undeclared secret field. Refresh the project schema before retrying; no production write occurred.";
    }
    if (contains("Secret intake is create-only;")) {
        return "Tollhouse refused to overwrite an existing secret. Refresh its key identity and retry only the missing "
               "destination; do not regenerate completed rows.";
    }
    if (const auto status = cairnholdStatus(text)) {
        return "Cairnhold rejected the protected transaction (HTTP " + *status +
               "). Inspect the transaction and current key identities before retrying; completed rows must not be regenerated.";
    }
    if (contains("--actor-type must be agent or human")) {
        return "Vantle and Tollhouse disagree on the required mutation identity contract. Update Vantle before retrying; "
               "production was not changed.";
    }
    if (contains("R2 account binding mismatch for project")) {
        return "The saved Account ID does not match Vantle's source-controlled Cloudflare account binding. No provider request was made.";
    }
    if (contains("R2 provider readback did not converge to the source-controlled contract")) {
        return "Cloudflare accepted at least part of the bucket transaction, but read-back did not match the reviewed contract. "
               "Refresh Plan before retrying.";
    }
    if (contains("R2 provider journal did not return a valid value-free receipt")) {
        return "Cloudflare bucket state converged, but the production journal did not return a valid value-free receipt. "
               "Refresh Plan; do not recreate present buckets.";
    }
    if (const auto failure = r2ManagementFailure(text)) {
        if (failure->invalidEnvelope)
            return "Cloudflare returned an unexpected value-free R2 response shape. Refresh Plan before retrying.";
        std::string message = "Cloudflare rejected the R2 management request (HTTP " + failure->status;
        if (!failure->providerCode.empty()) message += ", provider code " + failure->providerCode;
        return message + "). Verify that the saved token has Workers R2 Storage Read and Write access for this account.";
    }
    return "Tollhouse rejected the protected transaction without returning a value-free receipt";
}

std::vector<std::string> TollhouseRunner::humanMutationArguments(const std::string& operatorID, const std::string& reason,
                                                                 const std::string& transactionID) {
    return {"--actor-type", "human", "--operator", operatorID, "--reason", reason, "--transaction-id", transactionID};
}

std::string TollhouseRunner::timeLimitMessage(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return "Tollhouse did not finish within " + std::to_string(seconds) +
           " seconds and was stopped. If this was a write, production may already hold the new values: inspect current key "
           "identities before retrying.";
}

Bytes TollhouseRunner::run(const std::vector<std::string>& arguments, std::optional<ByteView> input, bool sensitiveInput,
                           const std::optional<std::string>& host) const {
    ChildProcessOptions options;
    options.arguments = arguments;
    options.environment = safeEnvironment(SessionEnvironment::currentEntries(), host, home_, user_);
    // The tool is judged and started through one descriptor: the file that runs is the file that
    // was checked, whatever its place names meanwhile.
    const std::filesystem::path place = executable_.empty() ? ProductionTool::configuredPath() : executable_;
    const FileDescriptor tool = ProductionTool::open(place);
    const std::string head = firstBytes(tool);
    assertInterpreterIsReachable(place, head, searchPath());
    options.executable = place;
    options.argumentZero = place.string();
    options.executableDescriptor = tool.get();
    options.executableDescriptorReachesInterpreter = head.starts_with("#!");
    options.workingDirectory = std::filesystem::path("/");
    // Every value goes on the tool's standard input: the tool starts through the install's
    // launcher with the run group as its real group, so it and everything it starts stay out of
    // the reach of the person's programs (no trace, no /proc/<pid>/mem or fd/0); it holds none of
    // the protected group, nor does anything it starts. decision PLT-17
    options.startsFromUnreadableFile = true;
    // A tool that stopped reading before the request was whole must not go on to act on a part.
    options.endsWhenInputIsRefused = true;

    ChildProcess::Result result;
    try {
        result = ChildProcess::run(std::move(options), input.value_or(ByteView()), timeLimit_);
    } catch (const ChildProcessError& error) {
        if (error.kind() == ChildProcessError::Case::timedOut) throw TollhouseClientError::failed(timeLimitMessage(timeLimit_));
        if (error.kind() == ChildProcessError::Case::outputTooLarge) {
            throw TollhouseClientError::failed("Tollhouse wrote more output than Vantle accepts and was stopped.");
        }
        throw;
    }
    // Whatever the tool wrote to its error stream may echo the value; it is not kept past this run.
    struct Wipe {
        Bytes& bytes;
        ~Wipe() { wipeBytes(bytes); }
    } wipe{result.standardError};

    if (input && !result.inputDelivered) throw TollhouseClientError::failed("Tollhouse closed its input before the request was delivered");
    if (!result.status.exited || result.status.code != 0) {
        if (sensitiveInput) throw TollhouseClientError::failed(protectedFailureMessage(ByteView(result.standardError)));
        // Unicode white space and line breaks at both ends go (a no-break space or a line
        // separator included); the text is well-formed UTF-8 by now.
        std::string text(ProjectKeyText::trimmed(lossyUTF8(ByteView(result.standardError))));
        if (text.empty()) {
            const int status = result.status.exited ? result.status.code : 128 + result.status.signal;
            text = "Tollhouse failed with exit " + std::to_string(status);
        }
        throw TollhouseClientError::failed(std::move(text));
    }
    return std::move(result.standardOutput);
}

}  // namespace vantle
