// The tunnel key's hand-over to ssh on a real pipe: the private text follows the public line only
// once the reader took the line, and never when the reader does not read or is gone.

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Net/SshIdentityPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;

const std::string publicLine = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPublicPart";
const std::string privateText = "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n-----END OPENSSH PRIVATE KEY-----\n";

ByteView viewOfText(const std::string& text) { return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// Everything left in the pipe without waiting for more.
std::string drain(int readEnd) {
    (void)::fcntl(readEnd, F_SETFL, O_NONBLOCK);
    std::string all;
    char chunk[4096];
    for (ssize_t got; (got = ::read(readEnd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(got));
    return all;
}

TEST(SshIdentityPipe, ThePrivateTextFollowsOnlyOnceTheReaderTookThePublicLineAlone) {
    auto pipe = FileDescriptor::makePipe();
    ASSERT_TRUE(pipe);
    // The reader as ssh reads: one buffered read for the public line, a while after the start,
    // then the rest to its end. Had the private text come at once, the first read would take it.
    std::string first, rest;
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms);
        char chunk[4096];
        const ssize_t got = ::read(pipe->readEnd.get(), chunk, sizeof chunk);
        if (got > 0) first.assign(chunk, static_cast<std::size_t>(got));
        for (ssize_t more; (more = ::read(pipe->readEnd.get(), chunk, sizeof chunk)) > 0;)
            rest.append(chunk, static_cast<std::size_t>(more));
    });
    EXPECT_TRUE(SshIdentityPipe::handOver(pipe->writeEnd.get(), publicLine, viewOfText(privateText), 5s));
    pipe->writeEnd.reset();
    reader.join();
    EXPECT_EQ(first, publicLine + "\n");
    EXPECT_EQ(rest, privateText);
}

TEST(SshIdentityPipe, AReaderThatDoesNotReadOrIsGoneNeverGetsThePrivateText) {
    {
        auto pipe = FileDescriptor::makePipe();
        ASSERT_TRUE(pipe);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(SshIdentityPipe::handOver(pipe->writeEnd.get(), publicLine, viewOfText(privateText), 200ms));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        pipe->writeEnd.reset();
        EXPECT_EQ(drain(pipe->readEnd.get()), publicLine + "\n") << "only the public line was written";
    }
    {
        auto pipe = FileDescriptor::makePipe();
        ASSERT_TRUE(pipe);
        pipe->readEnd.reset();
        EXPECT_FALSE(SshIdentityPipe::handOver(pipe->writeEnd.get(), publicLine, viewOfText(privateText), 200ms));
    }
    // A line that would read as two is refused before anything is written.
    auto pipe = FileDescriptor::makePipe();
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(SshIdentityPipe::handOver(pipe->writeEnd.get(), publicLine + "\nmore", viewOfText(privateText), 200ms));
    pipe->writeEnd.reset();
    EXPECT_EQ(drain(pipe->readEnd.get()), "");
}

}  // namespace
}  // namespace vantle
