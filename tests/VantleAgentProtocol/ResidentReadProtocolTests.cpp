#include "VantleAgentProtocol/ResidentReadProtocol.h"
#include "VantleAgentProtocol/ResidentReadRouter.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace vantle;

namespace {

bool isMalformedRequest(const std::string& text) {
    try {
        (void)ResidentReadRequest::decode(viewOf(text));
    } catch (const ResidentReadError& error) {
        return error.kind() == ResidentReadError::Case::malformedRequest;
    }
    return false;
}

TEST(ResidentReadProtocolTest, RequestsEncodeToTheWireObjectAndDecodeBack) {
    const auto read = ResidentReadRequest::operatorRead("prod-db");
    EXPECT_EQ(stringOf(read.encoded()), R"({"name":"prod-db","op":"operator-read"})");
    EXPECT_EQ(ResidentReadRequest::decode(read.encoded()), read);

    const auto all = ResidentReadRequest::keysList();
    EXPECT_EQ(stringOf(all.encoded()), R"({"op":"keys-list"})");
    EXPECT_EQ(ResidentReadRequest::decode(all.encoded()), all);

    const auto one = ResidentReadRequest::keysList("atlas");
    EXPECT_EQ(ResidentReadRequest::decode(one.encoded()), one);

    // Null counts as absent and unknown members are ignored; member order does not matter.
    EXPECT_EQ(ResidentReadRequest::decode(viewOf(R"({"project":null,"extra":1,"op":"keys-list","name":null})")), all);
}

TEST(ResidentReadProtocolTest, EveryBrokenRequestIsMalformed) {
    const std::string name256(256, 'n');
    const std::string name257(257, 'n');
    const char* cases[] = {
        "",
        "[]",
        "{}",
        R"({"op":7})",
        R"({"op":"delete-all"})",
        R"({"op":"operator-read"})",
        R"({"op":"operator-read","name":"a","project":"p"})",
        R"({"op":"operator-read","name":5})",
        R"({"op":"keys-list","name":"a"})",
        R"({"op":"keys-list","project":""})",
        R"({"op":"operator-read","name":""})",
        R"({"op":"operator-read","name":"a b"})",
        R"({"op":"operator-read","name":"a\tb"})",
        R"({"op":"operator-read","name":"a\nb"})",
        R"({"op":"operator-read","name":"a\u007fb"})",
        R"({"op":"operator-read","name":"a\u0000b"})",
        "{\"op\":\"operator-read\",\"name\":\"a\xff\"}",
        R"({"op":"operator-read","name":"a"} trailing)",
    };
    for (const char* text : cases) EXPECT_TRUE(isMalformedRequest(text)) << text;
    // Whatever follows a NUL byte would be unseen by the parser: the request is refused whole.
    EXPECT_TRUE(isMalformedRequest(std::string(R"({"op":"keys-list"})") + std::string(1, '\0') + "garbage"));
    EXPECT_TRUE(isMalformedRequest(R"({"op":"operator-read","name":")" + name257 + "\"}"));
    EXPECT_EQ(ResidentReadRequest::decode(viewOf(R"({"op":"operator-read","name":")" + name256 + "\"}")).name(), name256);
    // Non-ASCII letters are fine: only spaces, controls and DEL are refused.
    EXPECT_EQ(ResidentReadRequest::decode(viewOf(R"({"op":"operator-read","name":"grüße-ключ"})")).name(), "grüße-ключ");
}

TEST(ResidentReadProtocolTest, TheRequestLimitIs4096BytesOnBothSides) {
    auto padded = [](std::size_t total) {
        const std::string head = R"({"op":"keys-list","pad":")";
        return head + std::string(total - head.size() - 2, 'x') + "\"}";
    };
    EXPECT_EQ(ResidentReadRequest::decode(viewOf(padded(4096))).kind(), ResidentReadRequest::Case::keysList);
    EXPECT_TRUE(isMalformedRequest(padded(4097)));

    const auto tooLong = ResidentReadRequest::operatorRead(std::string(4100, 'n'));
    EXPECT_THROW((void)tooLong.encoded(), ResidentReadError);
}

TEST(ResidentReadProtocolTest, FramesCarryTheExitCodeAndOutputToTheStreamsEnd) {
    ResidentReadResult result{-1, bytesOf("hello\n")};
    // The output may be a credential's value, so the frame comes as SecretBytes.
    static_assert(std::is_same_v<decltype(result.framed()), SecretBytes>);
    const SecretBytes secretFrame = result.framed();
    const ByteView frame = secretFrame.exposedView();
    EXPECT_EQ(stringOf(frame.first(5)), "VTRR1");
    EXPECT_EQ(Bytes(frame.begin() + 5, frame.begin() + 9), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ResidentReadResult::unframe(frame), result);

    EXPECT_EQ(ResidentReadResult::unframe(bytesOf(std::string("VTRR1") + std::string("\0\0\0\x40", 4))), (ResidentReadResult{64, {}}));

    Bytes oversized(9 + ResidentReadResult::maximumOutputBytes + 1, 0);
    std::copy_n("VTRR1", 5, oversized.begin());
    Bytes largest(9 + ResidentReadResult::maximumOutputBytes, 0);
    std::copy_n("VTRR1", 5, largest.begin());
    EXPECT_EQ(ResidentReadResult::unframe(largest).standardOutput.size(), ResidentReadResult::maximumOutputBytes);

    for (const Bytes& bad : {bytesOf(std::string("VTRR1\0\0\0", 8)), bytesOf(std::string("VTRR2") + std::string(4, '\0')), oversized}) {
        try {
            (void)ResidentReadResult::unframe(bad);
            ADD_FAILURE() << "accepted a frame of " << bad.size() << " bytes";
        } catch (const ResidentReadError& error) {
            EXPECT_EQ(error.kind(), ResidentReadError::Case::malformedResult);
        }
    }
}

TEST(ResidentReadProtocolTest, ErrorAnswersAreBridgeDocumentsWithALineFeed) {
    const auto result = ResidentReadResult::error("Vantle's lane/read failed \"now\"", 77);
    EXPECT_EQ(result.exitCode, 77);
    EXPECT_EQ(stringOf(result.standardOutput), "{\"message\":\"Vantle's lane\\/read failed \\\"now\\\"\",\"status\":\"error\"}\n");
    // Text the encoder cannot write falls back to the fixed document.
    EXPECT_EQ(stringOf(ResidentReadResult::error("bad \xff", 1).standardOutput),
              "{\"message\":\"Could not encode command result\",\"status\":\"error\"}\n");
}

TEST(ResidentReadProtocolTest, TheRouterUsesTheSocketOnlyWithoutATerminalAndFallsBackWhenNobodyListens) {
    const vantle::testing::TemporaryFolder folder("vantle-router", "/tmp");
    const std::filesystem::path socketPath = folder.path() / "read.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    int laneRuns = 0;
    std::string emitted;
    auto lane = [&] {
        ++laneRuns;
        return 5;
    };
    auto emit = [&](ByteView bytes) { emitted += stringOf(bytes); };

    EXPECT_EQ(ResidentReadRouter::run(ResidentReadRequest::keysList(), true, socketPath, lane, emit), 5);
    EXPECT_EQ(::accept(listener, nullptr, nullptr), -1) << "a terminal run must not connect";
    EXPECT_EQ(laneRuns, 1);

    ::close(listener);
    EXPECT_EQ(ResidentReadRouter::run(ResidentReadRequest::keysList(), false, socketPath, lane, emit), 5);
    ::unlink(socketPath.c_str());
    EXPECT_EQ(ResidentReadRouter::run(ResidentReadRequest::keysList(), false, socketPath, lane, emit), 5);
    EXPECT_EQ(laneRuns, 3);
    EXPECT_EQ(emitted, "");
}

}  // namespace
