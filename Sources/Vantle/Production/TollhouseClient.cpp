/*
 * Turns each operation into one command line for the runner and its reply into a checked result.
 * Writes build a transaction id, put the values in an envelope for standard input, run the tool,
 * then decode the receipt and compare it with that id. Reads send no input. Replies pass the
 * value-free test before they are used, and a reply that fails it or cannot be decoded becomes
 * invalidResponse. The client holds no state besides its runner.
 */
#include "Vantle/Production/TollhouseClient.h"

#include "Vantle/Production/IntakeEnvelope.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Production/TollhouseOutput.h"
#include "Vantle/Production/TollhouseOutputError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <string_view>

namespace vantle {

namespace {

// The view borrows the bytes, so the reply must outlive it; callers keep the reply in a named
// variable for that reason.
std::string_view asText(ByteView bytes) { return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// The value-free test and the decoding of a reply, with the client's error.
template <class Decode>
auto decodeReply(ByteView reply, Decode decode) {
    // The handlers are nested on purpose. A DocumentError from decode becomes an undecodable
    // TollhouseOutputError inside the outer try, so the outer catch gives both kinds of failure
    // the same client error. Other exceptions pass through.
    try {
        const nlohmann::json document = TollhouseOutput::parseValueFree(asText(reply));
        try {
            return decode(document);
        } catch (const DocumentError&) {
            throw TollhouseOutputError(TollhouseOutputError::Case::undecodable);
        }
    } catch (const TollhouseOutputError& error) {
        throw TollhouseClientError::invalidResponse(error.what());
    }
}

// The line comes back untrimmed, only without its newline: "\n \nUnknown app\nmore" gives "Unknown
// app". Text with nothing but blank lines gives an empty string.
std::string firstNonEmptyLine(std::string_view text) {
    std::size_t start = 0;
    // Ends for sure: when no newline is left, end is the text's size and start moves one past it.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        bool blank = true;
        for (char c : line) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') blank = false;
        }
        if (!blank) return std::string(line);
        start = end + 1;
    }
    return {};
}

// Accepts the key type, the key and at most one word of comment. "ssh-ed25519 AAAA laptop" passes;
// "ssh-ed25519 AAAA my laptop" has four words and is refused.
bool isWellFormedTunnelKey(std::string_view line) {
    // The length 3 is needed, since the literal would otherwise end at its NUL. The test runs
    // before the trimming, so even a trailing newline is refused.
    if (line.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return false;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        // Runs of spaces give empty parts, which are skipped. A tab does not separate words, so a
        // tab between type and key leaves one word and the line is refused.
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (words.size() < 2 || words.size() > 3 || words[0] != "ssh-ed25519") return false;
    for (char c : words[1]) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!allowed) return false;
    }
    return !words[1].empty();
}

std::vector<std::string> concatenated(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

TollhouseClient::TollhouseClient(TollhouseRunner runner) : runner_(std::move(runner)) {}

// Each call draws a new UUID, so calling an operation again makes a new transaction, not a repeat
// of the earlier one.
std::string TollhouseClient::transactionID(const std::string& prefix, const std::string& project) {
    return prefix + project + ":" + Uuid::random();
}

void TollhouseClient::assertValueFreeSchema(ByteView reply) {
    try {
        (void)TollhouseOutput::parseValueFree(asText(reply));
    } catch (const TollhouseOutputError& error) {
        throw TollhouseClientError::invalidResponse(error.what());
    }
}

IntakeReceipt TollhouseClient::intake(const std::string& project, const std::map<std::string, SecretBytes>& values,
                                      const std::string& operatorID, const std::string& reason,
                                      const std::optional<std::string>& host) const {
    const std::string transaction = transactionID("secret-intake:", project);
    // The envelope holds the values in the clear and stays alive until the run has returned,
    // because the runner is given only a view of it.
    const SecretBytes envelope = IntakeEnvelope{project, values}.encode();
    std::vector<std::string> arguments{"app", "secrets", "intake", project};
    // A single value also has its field id named as an argument. With two or more, no argument
    // names a field.
    if (values.size() == 1) {
        arguments.push_back("--field-id");
        arguments.push_back(values.begin()->first);
    }
    // The id sent here is the one the receipt must repeat, so both uses have to share this one
    // variable.
    arguments = concatenated(std::move(arguments), TollhouseRunner::humanMutationArguments(operatorID, reason, transaction));
    arguments.push_back("--confirm");
    arguments.push_back("--json");
    const Bytes reply = runner_.run(arguments, envelope.exposedView(), true, host);
    IntakeReceipt receipt = decodeReply(ByteView(reply), [](const nlohmann::json& json) { return IntakeReceipt::decode(json); });
    // Transaction and item count are checked first, then the destinations. A throw from either
    // comes after the run, so the caller must not take it to mean that nothing was written.
    IntakeReceipt::validate(receipt, transaction, values.size());
    std::vector<std::string> fieldIDs;
    for (const auto& entry : values) fieldIDs.push_back(entry.first);
    IntakeReceipt::validateIntakeDestinations(receipt, fieldIDs);
    return receipt;
}

IntakeReceipt TollhouseClient::replace(const std::string& project, const std::string& fieldId, const SecretBytes& value,
                                       const std::string& expectedKeyId, const std::string& operatorID, const std::string& reason,
                                       const std::optional<std::string>& host) const {
    const std::string transaction = transactionID("secret-replace:", project);
    std::map<std::string, SecretBytes> values;
    // The envelope takes a map that owns its values, while the caller keeps its own, so a clone is
    // needed. The map is cleared once encoded, so that this extra copy does not live on while the
    // tool runs.
    values.emplace(fieldId, value.clone());
    const SecretBytes envelope = IntakeEnvelope{project, values}.encode();
    values.clear();
    // The expected key id travels as an argument, so the comparison with the current key is the
    // tool's work; nothing is read beforehand here.
    std::vector<std::string> arguments = concatenated({"app", "secrets", "replace", project, "--expected-key-id", expectedKeyId},
                                                      TollhouseRunner::humanMutationArguments(operatorID, reason, transaction));
    arguments.push_back("--confirm");
    arguments.push_back("--json");
    const Bytes reply = runner_.run(arguments, envelope.exposedView(), true, host);
    IntakeReceipt receipt = decodeReply(ByteView(reply), [](const nlohmann::json& json) { return IntakeReceipt::decode(json); });
    IntakeReceipt::validate(receipt, transaction, 1);
    return receipt;
}

SecretSchema TollhouseClient::schema(const std::string& project, const std::optional<std::string>& host) {
    Bytes reply;
    try {
        reply = runner_.run({"app", "secrets", "schema", project, "--json"}, std::nullopt, false, host);
    } catch (const TollhouseClientError& error) {
        // The whole line must match, project name included: a message about "web-api" does not
        // count when "web" was asked for. Any other failure is rethrown unchanged.
        if (error.kind() == TollhouseClientError::Case::failed &&
            firstNonEmptyLine(error.payload()) == "Unknown app or standalone service: " + project) {
            throw TollhouseClientError::unknownProject(project);
        }
        throw;
    }
    return decodeReply(ByteView(reply), [](const nlohmann::json& json) { return SecretSchema::decode(json); });
}

SecretCatalog TollhouseClient::catalog() {
    const Bytes reply = runner_.run({"app", "secrets", "catalog", "--json"}, std::nullopt, false, std::nullopt);
    try {
        // decodeCatalog takes the raw text and reports its own TollhouseOutputError, so
        // decodeReply is not used and the error is translated here.
        return TollhouseOutput::decodeCatalog(asText(ByteView(reply)));
    } catch (const TollhouseOutputError& error) {
        throw TollhouseClientError::invalidResponse(error.what());
    }
}

std::vector<AssistConnectorKey> TollhouseClient::assistTunnelKeys() const {
    const Bytes reply = runner_.run({"host-ssh", "assist-key-list", "--json"}, std::nullopt, false, std::nullopt);
    return decodeReply(ByteView(reply), [](const nlohmann::json& json) {
        // This error ends as invalidResponse through decodeReply. So does one bad element, which
        // fails the whole list; an empty array is a valid answer with no keys.
        if (!json.is_array()) throw DocumentError(DocumentError::Case::typeMismatch, "keys");
        std::vector<AssistConnectorKey> keys;
        for (const auto& element : json) keys.push_back(AssistConnectorKey::decode(element));
        return keys;
    });
}

Bytes TollhouseClient::addAssistTunnelKey(const std::string& grantId, const std::string& tunnelPublicKey) const {
    // The test comes before the run, so a refused key never reaches the tool.
    if (!isWellFormedTunnelKey(tunnelPublicKey)) {
        throw TollhouseClientError::failed("The tunnel public key is not a single well-formed ssh-ed25519 line; refusing to install it.");
    }
    Bytes reply = runner_.run({"host-ssh", "assist-key-add", "--grant", grantId, "--key", tunnelPublicKey, "--confirm", "--json"},
                              std::nullopt, false, std::nullopt);
    // The reply is tested after the tool has run, so an invalidResponse here does not mean that
    // the key was not installed.
    assertValueFreeSchema(ByteView(reply));
    return reply;
}

Bytes TollhouseClient::removeAssistTunnelKey(const std::string& grantId) const {
    Bytes reply =
        runner_.run({"host-ssh", "assist-key-remove", "--grant", grantId, "--confirm", "--json"}, std::nullopt, false, std::nullopt);
    // As with adding, a throw here leaves open whether the removal took effect; listing the keys
    // again can tell.
    assertValueFreeSchema(ByteView(reply));
    return reply;
}

}  // namespace vantle
