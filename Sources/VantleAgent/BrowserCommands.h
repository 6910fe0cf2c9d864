#pragma once

// The tool's browser connector commands: `keys browser-connectors trust|list|revoke`,
// `keys browser-capture-issuer`, `keys browser-envelope`, `keys browser-capture` and
// `operator browser-capture`. Each but the listing runs the app's browser lane with the caller's
// standard streams, so that the capture's two-step exchange (the attestation out, then the
// connector's envelope in) passes through unchanged; the listing reads the registry here.

#include "VantleOperatorProtocol/OperatorCommandParser.h"
#include "VantleProjectProtocol/KeysCommandParser.h"

#include <cstdint>

namespace vantle::VantleAgentCommand {

std::int32_t runKeysBrowser(const KeysCommand& command);
std::int32_t runOperatorBrowserCapture(const OperatorCommand& command);

}  // namespace vantle::VantleAgentCommand
