/*
 * Cuts a byte stream into length-prefixed frames and supplies the limits and error mapping for the
 * blocking pipe. append keeps an unfinished frame in buffer_ between calls, and finish, called at
 * the end of the input, refuses any remainder.
 */
#include "VantleRecoveryChannel/RecoveryProcessFraming.h"

#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"

namespace vantle {

namespace {

using FrameCase = RecoveryProcessChannelError::Case;
constexpr std::size_t frameHeaderBytes = 4;

// Bytes 0, 0, 1, 2 give 258. Widening before the shift keeps a first byte of 128 or more out of an
// int's sign bit.
std::size_t announcedFrameLength(const std::uint8_t* header) {
    return (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) | header[3];
}

bool acceptableFrameLength(std::size_t length) { return length >= 1 && length <= RecoveryProcessFrameDecoder::maximumFrameBytes; }

void refuseRecoveryFrame(FramedPipeFault fault) {
    throw RecoveryProcessChannelError(fault == FramedPipeFault::oversized ? FrameCase::oversized : FrameCase::truncatedFrame);
}

const FramedPipeRules recoveryFrameRules{RecoveryProcessFrameDecoder::maximumFrameBytes, "recovery process pipe", refuseRecoveryFrame};

}  // namespace

Bytes RecoveryProcessFrameDecoder::frame(ByteView payload) { return FramedPipe::frame(payload, recoveryFrameRules); }

std::vector<Bytes> RecoveryProcessFrameDecoder::append(ByteView bytes) {
    // The subtraction cannot wrap, because this check keeps buffer_ within 12582916 bytes; with 10
    // bytes held, up to 12582906 more are accepted.
    if (bytes.size() > maximumFrameBytes + frameHeaderBytes - buffer_.size()) throw RecoveryProcessChannelError(FrameCase::oversized);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::vector<Bytes> frames;
    std::size_t offset = 0;
    while (buffer_.size() - offset >= frameHeaderBytes) {
        const std::size_t length = announcedFrameLength(buffer_.data() + offset);
        if (!acceptableFrameLength(length)) throw RecoveryProcessChannelError(FrameCase::oversized);
        // offset still points at the prefix, so the next call reads the length again.
        if (buffer_.size() - offset - frameHeaderBytes < length) break;
        const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(offset + frameHeaderBytes);
        frames.emplace_back(start, start + static_cast<std::ptrdiff_t>(length));
        offset += frameHeaderBytes + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    return frames;
}

void RecoveryProcessFrameDecoder::finish() const {
    if (!buffer_.empty()) throw RecoveryProcessChannelError(FrameCase::truncatedFrame);
}

RecoveryProcessPipe::RecoveryProcessPipe(int input, int output) noexcept : FramedPipe(input, output, recoveryFrameRules) {}

}  // namespace vantle
