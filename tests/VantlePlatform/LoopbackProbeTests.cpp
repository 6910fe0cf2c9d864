// The loopback probe against a real listener: true while one accepts, false once it is gone.

#include "VantlePlatform/Net/LoopbackProbe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle {
namespace {

TEST(LoopbackProbe, AnswersWhetherAListenerAcceptsOnThePort) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the braces above, so the kernel picks a free one, and
    // getsockname below reads it back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    // Nothing here calls accept: the kernel completes the connection in the listen queue, which is
    // enough for the probe.
    EXPECT_TRUE(LoopbackProbe::acceptsConnection(port, std::chrono::seconds(1)));
    ::close(listener);
    // With the listener closed, nothing is listening on the port and the connection is refused.
    EXPECT_FALSE(LoopbackProbe::acceptsConnection(port, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace vantle
