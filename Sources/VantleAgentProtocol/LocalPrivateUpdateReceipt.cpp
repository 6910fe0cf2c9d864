/*
 * Builds, encodes and reads back the receipts that answer update requests. The constructor stamps
 * the schema and shortens the message, and decode goes through it before restoring the schema the
 * document carried. That lets answering compare schema, id and mode with the request and turn a
 * mismatch or a document error into nothing.
 */
#include "VantleAgentProtocol/LocalPrivateUpdateReceipt.h"

#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

namespace {

// Cuts between grapheme clusters, so a letter keeps its combining marks. Text that is not valid
// UTF-8 is cut by bytes instead.
std::string firstCharacters(std::string_view text, std::size_t count) {
    if (!Unicode::isValidUTF8(text)) return std::string(text.substr(0, count));
    if (text.size() <= count) return std::string(text);  // no more characters than bytes
    std::string out;
    std::size_t taken = 0;
    for (const auto& character : Unicode::graphemeClusters(text)) {
        // The count is compared before it is raised: with a count of 500, the 501st cluster sees
        // 500 and stops the loop.
        if (taken++ == count) break;
        out += character;
    }
    return out;
}

}  // namespace

LocalPrivateUpdateReceipt::LocalPrivateUpdateReceipt(std::string requestId, LocalPrivateUpdateRequest::Mode mode, Result result,
                                                     std::optional<std::string> version, std::optional<std::string> artifactSHA256,
                                                     std::string_view message)
    : schemaVersion(schema), requestId(std::move(requestId)), mode(mode), result(result), version(std::move(version)),
      artifactSHA256(std::move(artifactSHA256)), message(firstCharacters(message, maximumMessageCharacters)) {}

BridgeJSONValue LocalPrivateUpdateReceipt::bridgeJSON() const { return DocumentFields::encode(*this); }

LocalPrivateUpdateReceipt LocalPrivateUpdateReceipt::decode(ByteView bytes) {
    auto document = BridgeJSON::decode(bytes);
    const LocalPrivateUpdateRequest::Mode mode = requiredEnum<LocalPrivateUpdateRequest::Mode>(document, "mode");
    const Result result = requiredEnum<Result>(document, "result");
    LocalPrivateUpdateReceipt receipt(
        BridgeJSON::requiredString(document, "requestId"), mode, result, BridgeJSON::optionalString(document, "version"),
        BridgeJSON::optionalString(document, "artifactSHA256"), BridgeJSON::requiredString(document, "message"));
    // Replaces the schema set by the constructor; without this, a document of another schema would
    // pass the check in answering.
    receipt.schemaVersion = BridgeJSON::requiredString(document, "schemaVersion");
    return receipt;
}

std::optional<LocalPrivateUpdateReceipt> LocalPrivateUpdateReceipt::answering(ByteView bytes, const LocalPrivateUpdateRequest& request) {
    try {
        LocalPrivateUpdateReceipt receipt = decode(bytes);
        if (receipt.schemaVersion != schema || receipt.requestId != request.requestId || receipt.mode != request.mode) return std::nullopt;
        return receipt;
    } catch (const DocumentError&) {
        return std::nullopt;
    }
}

}  // namespace vantle
