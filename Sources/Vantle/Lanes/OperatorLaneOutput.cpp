/*
 * Writes the results and errors of a lane to standard output as single lines, and hands back the
 * exit status for the lane to return. Documents are encoded completely before the first byte is
 * written, so an encoding failure can still be answered with an error document through fail.
 * Failed writes do not alter the status.
 */
#include "Vantle/Lanes/OperatorLaneOutput.h"

#include "Vantle/Lanes/OperatorTextCut.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/ErrorDocument.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"

#include <string>

namespace vantle::OperatorLaneOutput {

bool emitLine(std::string_view text) noexcept {
    try {
        std::string line(text);
        line.push_back('\n');
        return ProtectedPipeWrite::writeResult(viewOf(line), standardOutputDescriptor);
    } catch (...) {
        return false;
    }
}

// Falls back in two steps: the fixed sentence when encoding throws, then no bytes when even
// copying that sentence throws, as it may when memory runs out.
Bytes encodedError(std::string_view message) noexcept {
    static constexpr std::string_view fallback = "{\"message\":\"Could not encode command result\",\"status\":\"error\"}\n";
    try {
        Bytes bytes = BridgeJSON::encode(ErrorDocument{std::string(message)}.toJSON());
        bytes.push_back('\n');
        return bytes;
    } catch (...) {
        try {
            return bytesOf(fallback);
        } catch (...) {
            return {};
        }
    }
}

void writePlainCopyAtTerminal(std::string_view message) noexcept {
    try {
        if (!Descriptors::isTerminal(standardErrorDescriptor)) return;
        const std::string text = ErrorDocument::terminalCopy(message) + "\n";
        (void)ProtectedPipeWrite::writeResult(viewOf(text), standardErrorDescriptor);
    } catch (...) {
    }
}

int fail(std::string_view message, int exitCode) noexcept {
    const Bytes document = encodedError(message);
    (void)ProtectedPipeWrite::writeResult(document, standardOutputDescriptor);
    return exitCode;
}

void emit(const BridgeJSONValue& document) {
    Bytes bytes = BridgeJSON::encode(document);
    bytes.push_back('\n');
    (void)ProtectedPipeWrite::writeResult(bytes, standardOutputDescriptor);
}

// Only emit's encoding error is turned into a failure document; its text is cut by grapheme
// clusters, so a limit of 200 may keep more than 200 bytes.
int emitDocument(const BridgeJSONValue& document, int status, std::size_t messageCharacters, int failureStatus) {
    try {
        emit(document);
    } catch (const std::exception& error) {
        return fail(OperatorTextCut::prefix(error.what(), messageCharacters), failureStatus);
    }
    return status;
}

// Catches everything, not just std::exception, since the reply uses the caller's sentence and
// needs nothing from the error.
int emitDocument(const BridgeJSONValue& document, int status, std::string_view encodingFailure) {
    std::string text;
    try {
        text = BridgeJSON::encodeString(document);
    } catch (...) {
        return fail(encodingFailure, 1);
    }
    // A reader that went away does not change the status.
    (void)emitLine(text);
    return status;
}

// The pointer form of dynamic_cast gives null for another type instead of throwing, and also
// matches classes derived from AgentBridgeError.
bool isBridgeRefusal(const std::exception& error) noexcept { return dynamic_cast<const AgentBridgeError*>(&error) != nullptr; }

}  // namespace vantle::OperatorLaneOutput
