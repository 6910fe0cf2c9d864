#pragma once

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Net/FramedPipe.h"

#include <cstddef>

namespace vantle {

// Length-prefixed frames over a pair of file descriptors: a 4-byte big-endian length N (1 to
// 9437184), then N bytes holding one canonical document. The client side passes the read end of
// the broker's output pipe and the write end of its input pipe; the broker passes 0 and 1. Any
// pair works (pipes, a socket pair), so each side can be driven in-process.
//
// send: oversized is raised before anything is written; a write failure is a SystemError.
// receive: unexpectedEndOfFile when the input ends anywhere in a frame, oversized for an
// announced length of 0 or over 9437184 (before any payload buffer is made); a read failure is a
// SystemError. closeOutput and close as FramedPipe.h says.
class CustodyProcessPipe : public FramedPipe {
public:
    static constexpr std::size_t maximumPayloadBytes = 9437184;

    // Takes ownership of both descriptors (one descriptor may serve as both).
    CustodyProcessPipe(int input, int output) noexcept;

    // Length, then payload; oversized for an empty payload or one over 9437184 bytes.
    static Bytes frame(ByteView payload);
};

}  // namespace vantle
