/*
 * Applies the custody size limit and error type to the general framed pipe, for instances and for
 * the static frame function alike.
 */
#include "VantleCustodyProtocol/CustodyProcessPipe.h"

#include "VantleCustodyProtocol/CustodyProtocolError.h"

namespace vantle {

namespace {

// Any fault other than oversized is reported as an unexpected end of file.
void refuseCustodyFrame(FramedPipeFault fault) {
    throw CustodyProtocolError(fault == FramedPipeFault::oversized ? CustodyProtocolError::Case::oversized
                                                                   : CustodyProtocolError::Case::unexpectedEndOfFile);
}

// The payload limit equals CustodyEnvelope::maximumCanonicalBytes, so the largest envelope still
// fits one frame.
const FramedPipeRules custodyFrameRules{CustodyProcessPipe::maximumPayloadBytes, "custody process pipe", refuseCustodyFrame};

}  // namespace

CustodyProcessPipe::CustodyProcessPipe(int input, int output) noexcept : FramedPipe(input, output, custodyFrameRules) {}

Bytes CustodyProcessPipe::frame(ByteView payload) { return FramedPipe::frame(payload, custodyFrameRules); }

}  // namespace vantle
