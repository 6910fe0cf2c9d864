// The tests' own X server: a program that connects while the last program on the display ends
// still gets its display. Without -noreset the server resets when its last set-up client leaves
// and drops every connection still in its set-up, which the tests saw as Qt's "could not connect
// to display" in a lane started as the one before it ended.

#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A connection to display ":N" through its socket in /tmp/.X11-unix, no request sent yet.
int connectTo(const std::string& display) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Sends the connection set-up (little-endian, protocol 11.0, no authorization) and reads the first
// byte of the answer: 1 for a display served, 0 refused, -1 when the server closed the connection.
int setUp(int descriptor) {
    const std::array<unsigned char, 12> request{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
    unsigned char answer = 0;
    return ::recv(descriptor, &answer, 1, 0) == 1 ? answer : -1;
}

TEST(XvfbDisplay, AProgramConnectingAsTheLastOneLeavesStillGetsItsDisplay) {
    if (!vantle::testing::XvfbDisplay::available()) GTEST_SKIP() << "needs Xvfb";
    vantle::testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("640x480x24"));

    for (int round = 0; round < 3; ++round) {
        const int leaving = connectTo(display.name());
        ASSERT_GE(leaving, 0);
        ASSERT_EQ(setUp(leaving), 1) << "the first program was not served";
        const int arriving = connectTo(display.name());
        ASSERT_GE(arriving, 0);
        // The only set-up client leaves while the next one is still connecting.
        ::close(leaving);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(setUp(arriving), 1) << "the server dropped a program that connected as the last one left (round " << round << ")";
        ::close(arriving);
    }
}

}  // namespace
