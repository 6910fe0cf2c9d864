/*
 * Exercises socket pairs and path listeners against the real kernel, with both ends held by the
 * test process itself. Tests that accept put the blocking call on a second thread while the main
 * thread acts as the client or interrupts it. Others read from a connected pair, where resetting
 * the writing end gives the reader its end of stream. Refused listens and connects arrive as
 * UnixSocketError with a kind, while failed reads come back as results that carry no bytes.
 */
#include "VantlePlatform/Net/UnixSocket.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TemporaryFolder;

TEST(UnixSocket, PeerCredentialsAreTheKernelsRecordOfTheOtherEnd) {
    auto [left, right] = UnixSocket::pair();
    const auto peer = UnixSocket::peerCredentials(left.get());
    ASSERT_TRUE(peer);
    // Both ends of the pair were made by this process, so the recorded peer is the test itself.
    EXPECT_EQ(*peer, (PeerCredentials{::getpid(), ::getuid(), ::getgid()}));
    EXPECT_TRUE(peer->isCurrentUser());
    EXPECT_FALSE((PeerCredentials{::getpid(), ::getuid() + 1, ::getgid()}).isCurrentUser());

    // Not a socket: the kernel has nothing to say.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_FALSE(UnixSocket::peerCredentials(ends[0]));
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(UnixSocket, AListenerAtAPathServesOneConnectionAndIsRemovedWhenClosed) {
    TemporaryFolder temp{"vt-socket"};
    const fs::path path = temp.path() / "lane.sock";
    auto listener = UnixSocketListener::listen(path);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    // The mask drops the file type bits that lstat also reports. On Linux connecting needs write
    // permission on the socket file, so 0600 keeps other ordinary users out.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto accepted = std::async(std::launch::async, [&] {
        auto connection = listener.accept();
        if (!connection) return std::string("no connection");
        auto peer = UnixSocket::peerCredentials(connection->get());
        auto request = UnixSocket::readAll(connection->get(), 64);
        if (!peer || peer->pid != ::getpid() || !request) return std::string("bad peer or request");
        UnixSocket::writeAll(connection->get(), *request);
        UnixSocket::drainBeforeClose(connection->get(), 5s);
        return std::string(request->begin(), request->end());
    });
    FileDescriptor client = UnixSocket::connect(path, 5s);
    ASSERT_TRUE(UnixSocket::writeAll(client.get(), viewOf("ping")));
    // Ending only the write direction gives the server's readAll its end of stream, while the
    // client can still receive the echo.
    ASSERT_TRUE(UnixSocket::shutdownWrite(client.get()));
    auto echoed = UnixSocket::readAll(client.get(), 64);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(stringOf(*echoed), "ping");
    EXPECT_EQ(accepted.get(), "ping");

    // accepted.get() has already waited for the server thread, so the listener is not closed under
    // a running accept.
    listener.close();
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    try {
        UnixSocket::connect(path, 5s);
        FAIL() << "connected to a closed listener";
    } catch (const UnixSocketError& error) {
        EXPECT_EQ(error.kind(), UnixSocketError::Case::couldNotConnect);
        EXPECT_TRUE(error.nobodyListens());
    }
}

TEST(UnixSocket, PlacesAndLimitsThatAreRefused) {
    TemporaryFolder temp{"vt-socket"};
    // The last 1 taken off is for the slash that joins the parts. With a maximum of 100 and a
    // 20-byte folder the name gets 80 letters, and 20 + 1 + 80 = 101, one byte too many.
    const fs::path longPath = temp.path() / std::string(UnixSocket::maximumPathBytes + 1 - temp.path().string().size() - 1, 'p');
    ASSERT_EQ(longPath.string().size(), UnixSocket::maximumPathBytes + 1);
    EXPECT_FALSE(UnixSocket::fitsAddress(longPath));
    EXPECT_FALSE(UnixSocket::fitsAddress(""));
    // Two lambdas have two different types, so both are wrapped in std::function to share one
    // list.
    for (auto attempt : {std::function<void()>([&] { UnixSocket::connect(longPath, 1s); }),
                         std::function<void()>([&] { UnixSocketListener::listen(longPath); })}) {
        try {
            attempt();
            FAIL() << "accepted a path longer than an address holds";
        } catch (const UnixSocketError& error) {
            EXPECT_EQ(error.kind(), UnixSocketError::Case::pathTooLong);
            EXPECT_FALSE(error.nobodyListens());
        }
    }

    // A regular file in the listener's place is someone else's: left as it is.
    const fs::path occupied = temp.path() / "file.sock";
    { std::ofstream(occupied) << "mine"; }
    try {
        UnixSocketListener::listen(occupied);
        FAIL() << "listened in place of a file";
    } catch (const UnixSocketError& error) {
        EXPECT_EQ(error.kind(), UnixSocketError::Case::occupied);
    }
    // The four bytes of "mine" are still there, so the refused listen neither truncated nor
    // replaced the file.
    EXPECT_EQ(fs::file_size(occupied), 4u);

    // A read past the limit gives nothing at all.
    auto [left, right] = UnixSocket::pair();
    ASSERT_TRUE(UnixSocket::writeAll(right.get(), viewOf("12345")));
    // With the writer gone the stream is complete at five bytes, so it is the limit of 4 that
    // makes the read fail, not a wait for more.
    right.reset();
    EXPECT_FALSE(UnixSocket::readAll(left.get(), 4));
}

TEST(UnixSocket, AReadWithinADeadlineEndsWhenTheTimeIsUpHoweverTheBytesTrickle) {
    using End = UnixSocket::StreamRead::End;
    {
        // Each byte comes well within the socket's own time-out, the whole never: late.
        auto [reader, writer] = UnixSocket::pair();
        // This time-out covers a single wait for data. A byte every 50 ms keeps it from firing,
        // and some 12 bytes in 600 ms stay far below the 4096 limit, which leaves the overall
        // deadline as the one way to end.
        UnixSocket::setTimeouts(reader.get(), 1s);
        std::atomic<bool> going{true};
        std::thread trickle([&, fd = writer.get()] {
            while (going.load()) {
                (void)UnixSocket::writeAll(fd, viewOf("x"));
                std::this_thread::sleep_for(50ms);
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const auto read = UnixSocket::readAllWithin(reader.get(), 4096, 600ms);
        const auto took = std::chrono::steady_clock::now() - started;
        going = false;
        // The thread writes to a raw descriptor number, so it has to finish before writer goes out
        // of scope and closes it.
        trickle.join();
        EXPECT_EQ(read.end, End::late);
        EXPECT_TRUE(read.bytes.empty());
        EXPECT_GE(took, 550ms);
    }
    {
        // A whole stream in time, and one over the limit.
        auto [reader, writer] = UnixSocket::pair();
        ASSERT_TRUE(UnixSocket::writeAll(writer.get(), viewOf("whole")));
        writer.reset();
        // The limit is inclusive: "whole" is exactly five bytes and still reads as complete.
        const auto read = UnixSocket::readAllWithin(reader.get(), 5, 5s);
        EXPECT_EQ(read.end, End::complete);
        EXPECT_EQ(stringOf(read.bytes), "whole");
    }
    {
        auto [reader, writer] = UnixSocket::pair();
        ASSERT_TRUE(UnixSocket::writeAll(writer.get(), viewOf("too long")));
        writer.reset();
        const auto read = UnixSocket::readAllWithin(reader.get(), 5, 5s);
        // Eight bytes against a limit of 5 count as failed rather than late, and no partial data
        // is handed over.
        EXPECT_EQ(read.end, End::failed);
        EXPECT_TRUE(read.bytes.empty());
    }
    {
        // Draining stops at its time too, though the peer never ends its stream.
        auto [reader, writer] = UnixSocket::pair();
        std::atomic<bool> going{true};
        std::thread trickle([&, fd = writer.get()] {
            while (going.load()) {
                (void)UnixSocket::writeAll(fd, viewOf("x"));
                std::this_thread::sleep_for(50ms);
            }
        });
        const auto started = std::chrono::steady_clock::now();
        UnixSocket::drainBeforeClose(reader.get(), 400ms);
        const auto took = std::chrono::steady_clock::now() - started;
        going = false;
        trickle.join();
        EXPECT_GE(took, 350ms);
        // The upper bound is loose so that a busy machine does not fail the test, yet it still
        // catches a drain that follows the endless trickle.
        EXPECT_LT(took, 30s);
    }
}

TEST(UnixSocket, InterruptEndsABlockedAccept) {
    TemporaryFolder temp{"vt-socket"};
    auto listener = UnixSocketListener::listen(temp.path() / "lane.sock");
    auto accepted = std::async(std::launch::async, [&] {
        // The wake connection may be taken first; the next accept sees the shut-down listener.
        for (int i = 0; i < 3; ++i)
            if (!listener.accept()) return true;
        return false;
    });
    // Gives the other thread time to block inside accept before the interrupt comes.
    std::this_thread::sleep_for(100ms);
    listener.interrupt();
    ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(accepted.get());
}

}  // namespace
}  // namespace vantle
