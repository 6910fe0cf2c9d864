// The broker channel's frame reader, over a real pipe: the input is what the peer wrote before it
// closed its end. Each frame read is exactly the announced length of bytes that follow a 4-byte
// header, and framing it again gives back the bytes it was read from; the reading ends with
// oversized exactly when a header announces 0 or more than the limit, and with
// unexpectedEndOfFile exactly when the input ends inside a frame (or between frames), each with
// its sentence. A payload that reads as an envelope is that envelope's canonical form.

#include "FuzzCheck.h"

#include "VantleCustodyProtocol/CustodyEnvelope.h"
#include "VantleCustodyProtocol/CustodyProcessPipe.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Net/NoSignalWrite.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vantle;
using vantle::fuzz::require;

namespace {

// What one pipe holds before anyone reads it, so that the whole input is written first.
constexpr std::size_t pipeCapacity = 65536;

std::size_t announcedLength(const std::uint8_t* header) {
    return (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) | header[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > pipeCapacity) return 0;
    auto pipe = FileDescriptor::makePipe();
    require(pipe.has_value(), "a pipe can be made");
    require(writeAllNoSignal(pipe->writeEnd.get(), ByteView(data, size)) == 0, "the input fits the pipe");
    pipe->writeEnd.reset();
    CustodyProcessPipe channel(pipe->readEnd.release(), -1);

    std::size_t offset = 0;
    for (;;) {
        const std::size_t remaining = size - offset;
        Bytes payload;
        try {
            payload = channel.receive();
        } catch (const CustodyProtocolError& error) {
            using Case = CustodyProtocolError::Case;
            const bool oversizedHeader = remaining >= 4 && (announcedLength(data + offset) == 0 ||
                                                            announcedLength(data + offset) > CustodyProcessPipe::maximumPayloadBytes);
            if (oversizedHeader) {
                require(error.kind() == Case::oversized, "a header announcing 0 or too many bytes is oversized");
                require(fuzz::says(error.what(), "The custody message is oversized"), "oversized carries its sentence");
            } else {
                require(error.kind() == Case::unexpectedEndOfFile, "input that ends inside a frame is unexpectedEndOfFile");
                require(remaining < 4 || remaining - 4 < announcedLength(data + offset), "a whole frame is never refused");
                require(fuzz::says(error.what(), "The custody process channel ended early"), "unexpectedEndOfFile carries its sentence");
            }
            return 0;
        }
        require(remaining >= 4, "a frame has its header");
        const std::size_t length = announcedLength(data + offset);
        require(length >= 1 && length <= CustodyProcessPipe::maximumPayloadBytes && payload.size() == length,
                "a frame holds the announced number of bytes");
        require(remaining - 4 >= length, "a frame is read only when it is whole");
        const Bytes framed = CustodyProcessPipe::frame(payload);
        require(std::equal(framed.begin(), framed.end(), data + offset, data + offset + 4 + length),
                "framing a read payload gives back the bytes it was read from");
        offset += 4 + length;

        try {
            const auto envelope = CustodyEnvelope::decodeCanonical(payload);
            require(envelope.canonicalData() == payload, "a payload read as an envelope is its canonical form");
        } catch (const CustodyProtocolError&) {
            // Not an envelope: the envelope target checks the refusals.
        }
    }
}
