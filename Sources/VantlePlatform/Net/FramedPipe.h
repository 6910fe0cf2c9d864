#pragma once

// Length-prefixed frames over a pair of file descriptors, the wire of a sealed pipe: a 4-byte
// big-endian length n (1 to the channel's limit), then exactly n bytes; nothing else. Every
// length is checked before memory is committed for it. Each channel names its limit, the name
// its system errors carry and the error it raises for each fault (FramedPipeRules).

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vantle {

enum class FramedPipeFault {
    // A payload to send, or a length announced, of 0 or over the limit.
    oversized,
    // The input ended anywhere in a frame.
    endedEarly,
};

struct FramedPipeRules {
    std::size_t maximumPayloadBytes;
    // The subject of a failed read's, write's or close's SystemError.
    const char* name;
    // Throws the channel's own error for the fault; it never returns.
    void (*refuse)(FramedPipeFault fault);
};

// Sends are whole frames under one lock and receives whole frames under another, so concurrent
// senders never interleave and a send never waits for a receive. Any pair of descriptors serves
// (pipes, a socket pair), so each side can be driven in-process.
class FramedPipe {
public:
    // Takes ownership of both descriptors (one descriptor may serve as both).
    FramedPipe(int input, int output, const FramedPipeRules& rules) noexcept;
    ~FramedPipe();
    FramedPipe(const FramedPipe&) = delete;
    FramedPipe& operator=(const FramedPipe&) = delete;

    // Length, then payload; oversized for an empty payload or one over the limit.
    static Bytes frame(ByteView payload, const FramedPipeRules& rules);
    // Writes one whole frame; oversized before anything is written; a write failure is a
    // SystemError.
    void send(ByteView payload);
    // Blocks for one whole frame: endedEarly when the input ends anywhere in it, oversized for an
    // announced length of 0 or over the limit (before the payload is read); a read failure is a
    // SystemError. Nothing beyond the frame is read.
    Bytes receive();
    // Closes the output alone, so that the peer reads the end of its input. A failed close is a
    // SystemError: what was written last may not have reached the peer. Nothing happens when the
    // output is already closed, or when it is the input's own descriptor (closed by close()).
    void closeOutput();
    // Closes the input, then the output; never throws, and closing twice is harmless.
    void close() noexcept;

    int input() const noexcept { return input_; }
    int output() const noexcept { return output_; }

private:
    [[noreturn]] void refuse(FramedPipeFault fault) const;
    void readExactly(std::uint8_t* into, std::size_t count);

    int input_;
    int output_;
    const FramedPipeRules& rules_;
    std::mutex readLock_;
    std::mutex writeLock_;
};

}  // namespace vantle
