#pragma once

// The one way a lane or a command of the command-line tool prints its result document: the
// bridge encoder's bytes and one line feed, written whole through ProtectedPipeWrite.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"

namespace vantle::LaneResultOutput {

// Encodes the document with the bridge encoder, appends "\n" and writes it to the descriptor
// (standard output by default). Answers false when the document cannot be encoded (nothing is
// written then) or the reader has gone away.
bool write(const BridgeJSONValue& document, int descriptor = ProtectedPipeWrite::standardOutput) noexcept;

}  // namespace vantle::LaneResultOutput
