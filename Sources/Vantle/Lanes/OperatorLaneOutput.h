#pragma once

// Standard output of the operator lanes: a line of text, or a JSON error document, written whole
// through ProtectedPipeWrite so that a reader that has gone away never ends the process.

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <exception>
#include <string_view>

namespace vantle {
class BridgeJSONValue;
}

namespace vantle::OperatorLaneOutput {

// Writes the text and one line feed to standard output; answers whether every byte was written.
// Never fails and never ends the process.
bool emitLine(std::string_view text) noexcept;

// The bytes of {"message":<message>,"status":"error"} (bridge encoder) and one line feed. When
// the message cannot be encoded: {"message":"Could not encode command result","status":"error"}
// and a line feed. Writes nothing.
Bytes encodedError(std::string_view message) noexcept;

// The failure step of a lane: writes encodedError(message) whole to standard output (a failed
// write is ignored) and gives exitCode back for the lane to return, so its scopes unwind and wipe
// what they hold before the process ends.
int fail(std::string_view message, int exitCode) noexcept;

// One document (bridge encoder) and a line feed, written whole to standard output (a failed write
// is ignored). An encoding failure is thrown, and then nothing is written.
void emit(const BridgeJSONValue& document);

// The same, and `status` given back. A document that cannot be encoded is never half printed:
// the encoder's sentence, cut to `messageCharacters`, goes out through fail with `failureStatus`.
int emitDocument(const BridgeJSONValue& document, int status, std::size_t messageCharacters, int failureStatus);
// The same, where a document that cannot be encoded is told by the lane's own fixed sentence,
// `encodingFailure`, with status 1.
int emitDocument(const BridgeJSONValue& document, int status, std::string_view encodingFailure);

// Whether the error is the agent bridge's own (AgentBridgeError: the device owner's check, a
// bridge document's refusal), which a lane answers as a refusal of what it was asked, as it answers
// its own module's refusals.
bool isBridgeRefusal(const std::exception& error) noexcept;

// A refusal that tells the person a command to run, as plain text on standard error when that is
// a terminal: the document on standard output escapes the command's characters. Writes nothing
// otherwise, and never fails.
void writePlainCopyAtTerminal(std::string_view message) noexcept;

}  // namespace vantle::OperatorLaneOutput
