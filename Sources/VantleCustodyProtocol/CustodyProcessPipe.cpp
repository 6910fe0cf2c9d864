#include "VantleCustodyProtocol/CustodyProcessPipe.h"

#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Net/NoSignalWrite.h"
#include "VantlePlatform/Base/SystemError.h"

#include <cerrno>
#include <cstring>

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

// Reads exactly `count` bytes; a read that returns no bytes ends the channel early.
void readExactly(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t have = 0;
    while (have < count) {
        const ssize_t n = Descriptors::readSome(fd, into + have, count - have);
        if (n < 0) throw SystemError(errno, "read", "custody process pipe");
        if (n == 0) throw CustodyProtocolError(Case::unexpectedEndOfFile);
        have += static_cast<std::size_t>(n);
    }
}

}  // namespace

CustodyProcessPipe::CustodyProcessPipe(int input, int output) noexcept : input_(input), output_(output) {}

CustodyProcessPipe::~CustodyProcessPipe() { close(); }

Bytes CustodyProcessPipe::frame(ByteView payload) {
    if (payload.empty() || payload.size() > maximumPayloadBytes) throw CustodyProtocolError(Case::oversized);
    Bytes out(4 + payload.size());
    const auto n = static_cast<std::uint32_t>(payload.size());
    out[0] = static_cast<std::uint8_t>(n >> 24);
    out[1] = static_cast<std::uint8_t>(n >> 16);
    out[2] = static_cast<std::uint8_t>(n >> 8);
    out[3] = static_cast<std::uint8_t>(n);
    std::memcpy(out.data() + 4, payload.data(), payload.size());
    return out;
}

void CustodyProcessPipe::send(ByteView payload) {
    const Bytes framed = frame(payload);
    std::lock_guard guard(lock_);
    const int error = writeAllNoSignal(output_, framed);
    if (error != 0) throw SystemError(error, "write", "custody process pipe");
}

Bytes CustodyProcessPipe::receive() {
    std::uint8_t header[4];
    readExactly(input_, header, sizeof header);
    const std::size_t length = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) | header[3];
    if (length == 0 || length > maximumPayloadBytes) throw CustodyProtocolError(Case::oversized);
    Bytes payload(length);
    readExactly(input_, payload.data(), length);
    return payload;
}

void CustodyProcessPipe::closeOutput() {
    std::lock_guard guard(lock_);
    if (output_ < 0 || output_ == input_) return;
    const int output = output_;
    output_ = -1;
    // The descriptor is gone after close() on Linux whatever it answers, so it is never retried.
    if (FileDescriptor(output).close() != 0) throw SystemError(errno, "close", "custody process pipe");
}

void CustodyProcessPipe::close() noexcept {
    const int input = input_;
    const int output = output_;
    input_ = -1;
    output_ = -1;
    Descriptors::close(input);
    if (output != input) Descriptors::close(output);
}

}  // namespace vantle
