#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <mutex>

namespace vantle {

// Length-prefixed frames over a pair of file descriptors: a 4-byte big-endian length N (1 to
// 9437184), then N bytes holding one canonical document. The client side passes the read end of
// the broker's output pipe and the write end of its input pipe; the broker passes 0 and 1. Any
// pair works (pipes, a socket pair), so each side can be driven in-process.
class CustodyProcessPipe {
public:
    static constexpr std::size_t maximumPayloadBytes = 9437184;

    // Takes ownership of both descriptors (one descriptor may serve as both).
    CustodyProcessPipe(int input, int output) noexcept;
    ~CustodyProcessPipe();
    CustodyProcessPipe(const CustodyProcessPipe&) = delete;
    CustodyProcessPipe& operator=(const CustodyProcessPipe&) = delete;

    // Length, then payload; oversized for an empty payload or one over 9437184 bytes.
    static Bytes frame(ByteView payload);
    // Writes one whole frame under the writers' lock; oversized is raised before anything is
    // written; a write failure is a SystemError.
    void send(ByteView payload);
    // Reads one frame: unexpectedEndOfFile when the input ends anywhere in it, oversized for an
    // announced length of 0 or over 9437184 (before any payload buffer is made); a read failure is
    // a SystemError.
    Bytes receive();
    // Closes the output alone, so that the peer reads the end of its input. A failed close is a
    // SystemError: what was written last may not have reached the peer. Nothing happens when the
    // output is already closed, or when it is the input's own descriptor (closed by close()).
    void closeOutput();
    // Closes the input, then the output; never raises, and closing twice is harmless.
    void close() noexcept;

    int input() const noexcept { return input_; }
    int output() const noexcept { return output_; }

private:
    int input_;
    int output_;
    std::mutex lock_;
};

}  // namespace vantle
