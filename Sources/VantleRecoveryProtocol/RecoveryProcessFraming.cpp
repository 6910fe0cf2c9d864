/*
 * Carries messages over a byte stream as frames: a four-byte big-endian length, then a payload of
 * 1 to maximumFrameBytes bytes. The decoder accepts chunks cut at any point and keeps an
 * incomplete frame for the next call, while the pipe reads exactly one frame at a time from a
 * descriptor. Both apply the same length rule, and separate locks let one thread send while
 * another receives.
 */
#include "VantleRecoveryProtocol/RecoveryProcessFraming.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Net/NoSignalWrite.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantleRecoveryProtocol/RecoveryProcessChannelError.h"

#include <cerrno>
#include <cstring>

namespace vantle {

namespace {

using FrameCase = RecoveryProcessChannelError::Case;
constexpr std::size_t frameHeaderBytes = 4;

// Needs four readable bytes; 00 00 01 02 gives 258. Each byte is widened before its shift so that
// the top one cannot overflow an int.
std::size_t announcedFrameLength(const std::uint8_t* header) {
    return (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) | header[3];
}

bool acceptableFrameLength(std::size_t length) { return length >= 1 && length <= RecoveryProcessFrameDecoder::maximumFrameBytes; }

}  // namespace

Bytes RecoveryProcessFrameDecoder::frame(ByteView payload) {
    if (!acceptableFrameLength(payload.size())) throw RecoveryProcessChannelError(FrameCase::oversized);
    Bytes out(frameHeaderBytes + payload.size());
    const auto n = static_cast<std::uint32_t>(payload.size());
    out[0] = static_cast<std::uint8_t>(n >> 24);
    out[1] = static_cast<std::uint8_t>(n >> 16);
    out[2] = static_cast<std::uint8_t>(n >> 8);
    out[3] = static_cast<std::uint8_t>(n);
    std::memcpy(out.data() + frameHeaderBytes, payload.data(), payload.size());
    return out;
}

std::vector<Bytes> RecoveryProcessFrameDecoder::append(ByteView bytes) {
    // The buffer never holds more than one largest frame with its header, because this test
    // precedes the insert, so the subtraction cannot wrap. The limit covers the chunk and the kept
    // remainder together, even if they hold several small frames.
    if (bytes.size() > maximumFrameBytes + frameHeaderBytes - buffer_.size()) throw RecoveryProcessChannelError(FrameCase::oversized);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::vector<Bytes> frames;
    std::size_t offset = 0;
    while (buffer_.size() - offset >= frameHeaderBytes) {
        const std::size_t length = announcedFrameLength(buffer_.data() + offset);
        if (!acceptableFrameLength(length)) throw RecoveryProcessChannelError(FrameCase::oversized);
        // A header announcing 10 bytes with only 6 behind it stops the loop; those 10 buffered
        // bytes wait for the next append.
        if (buffer_.size() - offset - frameHeaderBytes < length) break;
        const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(offset + frameHeaderBytes);
        frames.emplace_back(start, start + static_cast<std::ptrdiff_t>(length));
        offset += frameHeaderBytes + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    return frames;
}

// Meant for the end of the stream, where leftover bytes are a frame that was never completed.
void RecoveryProcessFrameDecoder::finish() const {
    if (!buffer_.empty()) throw RecoveryProcessChannelError(FrameCase::truncatedFrame);
}

RecoveryProcessPipe::RecoveryProcessPipe(int input, int output) noexcept : input_(input), output_(output) {}

RecoveryProcessPipe::~RecoveryProcessPipe() { close(); }

void RecoveryProcessPipe::send(ByteView payload) {
    const Bytes framed = RecoveryProcessFrameDecoder::frame(payload);
    std::lock_guard guard(writeLock_);
    const int error = writeAllNoSignal(output_, framed);
    if (error != 0) throw SystemError(error, "write", "recovery process pipe");
}

void RecoveryProcessPipe::readExactly(std::uint8_t* into, std::size_t count) {
    std::size_t have = 0;
    while (have < count) {
        const ssize_t n = Descriptors::readSome(input_, into + have, count - have);
        if (n < 0) throw SystemError(errno, "read", "recovery process pipe");
        // Zero means the stream has ended. This is truncatedFrame even when the end falls between
        // two frames.
        if (n == 0) throw RecoveryProcessChannelError(FrameCase::truncatedFrame);
        have += static_cast<std::size_t>(n);
    }
}

Bytes RecoveryProcessPipe::receive() {
    std::lock_guard guard(readLock_);
    std::uint8_t header[frameHeaderBytes];
    readExactly(header, frameHeaderBytes);
    const std::size_t length = announcedFrameLength(header);
    // Checked before the payload is allocated, so the announced length cannot request more than
    // maximumFrameBytes.
    if (!acceptableFrameLength(length)) throw RecoveryProcessChannelError(FrameCase::oversized);
    Bytes payload(length);
    readExactly(payload.data(), length);
    return payload;
}

// The fields are cleared first, so a second call, such as the destructor's, does not close a
// descriptor number that the system has since reused. A descriptor serving both directions is
// closed once.
void RecoveryProcessPipe::close() noexcept {
    const int input = input_;
    const int output = output_;
    input_ = -1;
    output_ = -1;
    Descriptors::close(input);
    if (output != input) Descriptors::close(output);
}

}  // namespace vantle
