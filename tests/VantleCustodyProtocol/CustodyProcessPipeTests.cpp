/*
 * Exercises the framed channel over real pipes: a frame is a four-byte big-endian length followed
 * by the payload, and receive must return whole payloads however the bytes arrive. A test drives
 * the write end by hand or through a second CustodyProcessPipe, while the reader owns the read
 * end. Descriptor ownership moves into the pipe objects, so a handed-over write end is marked -1
 * in the helper. Tests that send large or trickled data write from a thread while the main thread
 * reads.
 */
#include "VantleCustodyProtocol/CustodyProcessPipe.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantlePlatform/Base/SystemError.h"

#include "support/CustodyFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

using Case = CustodyProtocolError::Case;
using CustodyFixture::failureOf;

// A pipe whose write end the test drives by hand and whose read end a CustodyProcessPipe reads.
struct RawPipe {
    // The write end is closed by this struct unless it is -1; the read end is left to the reader
    // that takes it over.
    int fds[2] = {-1, -1};
    // EXPECT is used because a fatal ASSERT contains a return statement with a value, which a
    // constructor does not allow.
    RawPipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~RawPipe() {
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void write(const Bytes& bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void closeWriter() {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

// A pipe whose reader is this side; the reading CustodyProcessPipe owns the read end.
CustodyProcessPipe readerOf(RawPipe& raw) {
    // The constructor takes an input and an output descriptor. Nothing is sent from this side, so
    // /dev/null fills the second place.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return CustodyProcessPipe(raw.fds[0], devNull);
}

// Two payload bytes give the header 0, 0, 0, 2. The accepted payload size is 1 to 9437184 bytes (9
// MiB), and both an empty one and one byte more count as oversized.
TEST(CustodyProcessPipe, FramesAreLengthPrefixedBigEndian) {
    EXPECT_EQ(CustodyProcessPipe::frame(bytesOf("ab")), (Bytes{0, 0, 0, 2, 'a', 'b'}));
    EXPECT_EQ(failureOf([] { CustodyProcessPipe::frame(Bytes()); }), Case::oversized);
    EXPECT_EQ(failureOf([] { CustodyProcessPipe::frame(Bytes(9437185, 0)); }), Case::oversized);
}

TEST(CustodyProcessPipe, TheLargestFrameTravelsAndOneByteMoreIsRefusedBeforeWriting) {
    RawPipe raw;
    CustodyProcessPipe reader = readerOf(raw);
    CustodyProcessPipe writer(::open("/dev/null", O_RDONLY | O_CLOEXEC), raw.fds[1]);
    raw.fds[1] = -1;  // owned by `writer` now

    EXPECT_EQ(failureOf([&] { writer.send(Bytes(9437185, 'x')); }), Case::oversized);
    // Distinct first and last bytes make a shifted or cut payload visible.
    Bytes largest(9437184, 'y');
    largest.front() = 'a';
    largest.back() = 'z';
    // The sender needs its own thread: a payload this large exceeds what a pipe buffers, so a
    // blocking write would wait for a reader that never gets to run.
    std::thread sender([&] {
        writer.send(largest);
        writer.send(bytesOf("next"));
    });
    EXPECT_EQ(reader.receive(), largest);  // nothing of the refused frame came first
    EXPECT_EQ(reader.receive(), bytesOf("next"));
    sender.join();
}

TEST(CustodyProcessPipe, AnnouncedLengthsOutOfBoundsAreOversized) {
    // The second header is 0x00900001 = 9437185, one over the limit. Only the header is written
    // and the write end stays open, so receive has to decide from the length alone; waiting for a
    // payload would hang.
    for (const Bytes& header : {Bytes{0, 0, 0, 0}, Bytes{0, 0x90, 0, 1}, Bytes{0xff, 0xff, 0xff, 0xff}}) {
        RawPipe raw;
        CustodyProcessPipe reader = readerOf(raw);
        raw.write(header);
        EXPECT_EQ(failureOf([&] { reader.receive(); }), Case::oversized);
    }
}

TEST(CustodyProcessPipe, EndOfInputAnywhereInAFrameEndsTheChannel) {
    const std::vector<std::pair<const char*, Bytes>> rows = {
        {"before any byte", {}},
        {"after two header bytes", {0, 0}},
        {"inside the payload", {0, 0, 0, 5, 'a', 'b'}},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        RawPipe raw;
        CustodyProcessPipe reader = readerOf(raw);
        if (!bytes.empty()) raw.write(bytes);
        // The reader sees end of input only once the write end is closed, so without this receive
        // would block. Even an end before the first byte is reported as unexpected.
        raw.closeWriter();
        EXPECT_EQ(failureOf([&] { reader.receive(); }), Case::unexpectedEndOfFile);
    }
}

TEST(CustodyProcessPipe, AFrameInSmallPiecesIsReassembled) {
    RawPipe raw;
    CustodyProcessPipe reader = readerOf(raw);
    // Two frames back to back make 9 + 10 = 19 bytes, sent one at a time. Header and payload must
    // both be gathered over short reads, without taking bytes from the next frame.
    const Bytes frames = [] {
        Bytes out = CustodyProcessPipe::frame(bytesOf("hello"));
        const Bytes second = CustodyProcessPipe::frame(bytesOf("world!"));
        out.insert(out.end(), second.begin(), second.end());
        return out;
    }();
    std::thread trickle([&] {
        for (std::uint8_t byte : frames) {
            raw.write({byte});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EXPECT_EQ(reader.receive(), bytesOf("hello"));
    EXPECT_EQ(reader.receive(), bytesOf("world!"));
    trickle.join();
}

TEST(CustodyProcessPipe, ClosingTwiceRaisesNothing) {
    RawPipe raw;
    CustodyProcessPipe reader = readerOf(raw);
    // The first close resets the descriptor to -1, which leaves the second with nothing to do.
    reader.close();
    EXPECT_NO_THROW(reader.close());
    EXPECT_EQ(reader.input(), -1);
}

TEST(CustodyProcessPipe, ClosingTheOutputEndsThePeersInputAndReportsAFailedClose) {
    RawPipe raw;
    CustodyProcessPipe reader = readerOf(raw);
    CustodyProcessPipe writer(::open("/dev/null", O_RDONLY | O_CLOEXEC), raw.fds[1]);
    raw.fds[1] = -1;  // owned by `writer` now
    writer.send(bytesOf("last"));
    writer.closeOutput();
    EXPECT_EQ(writer.output(), -1);
    EXPECT_NE(writer.input(), -1) << "the input stays open";
    EXPECT_NO_THROW(writer.closeOutput());
    // Data already in the pipe outlives the close, so the last frame arrives before the end of
    // input does.
    EXPECT_EQ(reader.receive(), bytesOf("last"));
    EXPECT_EQ(failureOf([&] { reader.receive(); }), Case::unexpectedEndOfFile);

    // An output descriptor that is no longer open: the close fails, and says so.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int stale = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(stale, 0);
    ::close(stale);
    // The descriptor number is already closed and nothing is opened in between, so closing it
    // again fails. The output still becomes -1, so a later close does not retry a number that may
    // by then belong to another file.
    CustodyProcessPipe broken(input, stale);
    EXPECT_THROW(broken.closeOutput(), SystemError);
    EXPECT_EQ(broken.output(), -1);
}

}  // namespace
}  // namespace vantle
