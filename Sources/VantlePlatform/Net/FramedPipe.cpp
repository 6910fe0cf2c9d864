/*
 * Turns a byte stream into whole messages and back. send() has frame() put header and payload in
 * one buffer and writes it under writeLock_; receive() reads the header, checks it and then reads
 * the payload under readLock_. Bad lengths and an early end go to the channel's refuse function,
 * while failed system calls become a SystemError.
 */
#include "VantlePlatform/Net/FramedPipe.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Net/NoSignalWrite.h"
#include "VantlePlatform/Base/SystemError.h"

#include <cerrno>
#include <cstring>
#include <exception>

namespace vantle {

namespace {

constexpr std::size_t frameHeaderBytes = 4;

[[noreturn]] void refuseBy(const FramedPipeRules& rules, FramedPipeFault fault) {
    rules.refuse(fault);
    // A channel's refusal always throws; a frame is never taken past one that did not.
    std::terminate();
}

bool acceptableLength(std::size_t length, const FramedPipeRules& rules) { return length >= 1 && length <= rules.maximumPayloadBytes; }

}  // namespace

// Only a reference to `rules` is kept, so the rules must outlive the pipe.
FramedPipe::FramedPipe(int input, int output, const FramedPipeRules& rules) noexcept : input_(input), output_(output), rules_(rules) {}

FramedPipe::~FramedPipe() { close(); }

void FramedPipe::refuse(FramedPipeFault fault) const { refuseBy(rules_, fault); }

Bytes FramedPipe::frame(ByteView payload, const FramedPipeRules& rules) {
    if (!acceptableLength(payload.size(), rules)) refuseBy(rules, FramedPipeFault::oversized);
    Bytes out(frameHeaderBytes + payload.size());
    // A payload of 300 bytes gives the header 00 00 01 2C. The cast keeps the length whole as long
    // as the channel's limit fits in 32 bits.
    const auto n = static_cast<std::uint32_t>(payload.size());
    out[0] = static_cast<std::uint8_t>(n >> 24);
    out[1] = static_cast<std::uint8_t>(n >> 16);
    out[2] = static_cast<std::uint8_t>(n >> 8);
    out[3] = static_cast<std::uint8_t>(n);
    std::memcpy(out.data() + frameHeaderBytes, payload.data(), payload.size());
    return out;
}

void FramedPipe::send(ByteView payload) {
    const Bytes framed = frame(payload, rules_);
    std::lock_guard guard(writeLock_);
    const int error = writeAllNoSignal(output_, framed);
    if (error != 0) throw SystemError(error, "write", rules_.name);
}

void FramedPipe::readExactly(std::uint8_t* into, std::size_t count) {
    std::size_t have = 0;
    while (have < count) {
        // A read may return fewer bytes than asked for, so the loop goes on from where the last
        // one stopped.
        const ssize_t n = Descriptors::readSome(input_, into + have, count - have);
        if (n < 0) throw SystemError(errno, "read", rules_.name);
        if (n == 0) refuse(FramedPipeFault::endedEarly);
        have += static_cast<std::size_t>(n);
    }
}

Bytes FramedPipe::receive() {
    std::lock_guard guard(readLock_);
    std::uint8_t header[frameHeaderBytes];
    readExactly(header, frameHeaderBytes);
    const std::size_t length =
        (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) | std::size_t(header[3]);
    // Four header bytes can announce up to 4294967295, so the check comes before the allocation.
    // After a refusal the announced bytes are still unread, and another receive() would take them
    // for a header.
    if (!acceptableLength(length, rules_)) refuse(FramedPipeFault::oversized);
    Bytes payload(length);
    readExactly(payload.data(), length);
    return payload;
}

void FramedPipe::closeOutput() {
    std::lock_guard guard(writeLock_);
    // With one descriptor for both directions, closing it here would end receiving too.
    if (output_ < 0 || output_ == input_) return;
    const int output = output_;
    // Forgotten before the close, so a later close() cannot hit the same number after it has been
    // reused.
    output_ = -1;
    // The descriptor is gone after close() on Linux whatever it answers, so it is never retried.
    if (FileDescriptor(output).close() != 0) throw SystemError(errno, "close", rules_.name);
}

// Takes neither lock, so no send() or receive() may be running on another thread.
void FramedPipe::close() noexcept {
    const int input = input_;
    const int output = output_;
    input_ = -1;
    output_ = -1;
    Descriptors::close(input);
    if (output != input) Descriptors::close(output);
}

}  // namespace vantle
