// The command queue as the tool reads it back: the receipt the app leaves for a local
// private-update request, in a folder other programs of the person can write, and the names of
// the command files. A receipt file's bytes give a receipt that answers this very request (its
// schema, id and mode) with a message of at most 500 characters, or nothing, never an exception;
// an answer encodes to bytes that answer again with an equal receipt, and encoding is a fixed
// point. A command name is read only when it is a command's own name.

#include "AgentBridgeChecks.h"

#include "VantleAgentProtocol/LocalPrivateUpdateReceipt.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantlePlatform/Text/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto command = RemoteCommand::fromRawValue(text)) require(command->rawValue() == text, "a command is read by its own name");

    const LocalPrivateUpdateRequest request("lupd_aaaaaaaaaaaaaaaa0123456789abcdef", LocalPrivateUpdateRequest::Mode::install,
                                            "/home/me/Downloads/Vantle-0.9.107.zip", "/home/me/Downloads/manifest.json");
    const auto answer = LocalPrivateUpdateReceipt::answering(ByteView(data, size), request);
    if (!answer) return 0;
    require(answer->schemaVersion == LocalPrivateUpdateReceipt::schema && answer->requestId == request.requestId &&
                answer->mode == request.mode,
            "an answer names this request");
    require(!Unicode::isValidUTF8(answer->message) ||
                Unicode::graphemeClusters(answer->message).size() <= LocalPrivateUpdateReceipt::maximumMessageCharacters,
            "an answer's message is at most 500 characters");
    const Bytes encoded = BridgeJSON::encode(answer->bridgeJSON());
    const auto again = LocalPrivateUpdateReceipt::answering(encoded, request);
    require(again && *again == *answer, "an answer re-encodes to bytes that answer again, equal");
    require(BridgeJSON::encode(again->bridgeJSON()) == encoded, "encoding an answer is a fixed point");
    return 0;
}
