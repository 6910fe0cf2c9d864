#pragma once

// The frames of the recovery channel: a 4-byte big-endian length n (1 to 12582912) and exactly n
// bytes holding one canonical document (bootstrap, hello or envelope); nothing else on the wire.
// Every length is checked before memory is committed for it.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Net/FramedPipe.h"

#include <cstddef>
#include <vector>

namespace vantle {

// A reader of frames from arbitrary chunks of a stream. After an error the stream is abandoned.
class RecoveryProcessFrameDecoder {
public:
    static constexpr std::size_t maximumFrameBytes = 12582912;

    // Length, then payload; oversized for an empty payload or one over 12582912 bytes.
    static Bytes frame(ByteView payload);

    // The frames completed by these bytes, in order (none while a frame is still partial).
    // oversized when more than one maximal frame with its prefix (12582916 bytes) would be
    // buffered, before anything is taken out, or when a length is 0 or over the limit.
    std::vector<Bytes> append(ByteView bytes);
    // At the end of the input: truncatedFrame when bytes of an incomplete frame remain.
    void finish() const;

private:
    Bytes buffer_;
};

// The two pipes of one recovery run, for one side: the helper passes standard input and output;
// the app the read end of the helper's output pipe and the write end of its input pipe. Sends
// are whole frames under one lock and receives whole frames under another, so concurrent senders
// never interleave and a send never waits for a receive.
//
// send: oversized before anything is written; a write failure is a SystemError.
// receive: blocks for one whole frame; truncatedFrame when the input ends anywhere in it,
// oversized for an announced length of 0 or over the limit (before the payload is read); a read
// failure is a SystemError. Nothing beyond the frame is read.
// close: closes the input, then the output; never throws, and closing twice is harmless.
class RecoveryProcessPipe : public FramedPipe {
public:
    // Takes ownership of both descriptors.
    RecoveryProcessPipe(int input, int output) noexcept;
};

}  // namespace vantle
