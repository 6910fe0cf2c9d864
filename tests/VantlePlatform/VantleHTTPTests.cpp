/*
 * Runs the HTTP client against a real socket on loopback, so requests, refusals, limits and
 * timeouts are seen as a server and a caller would see them. A test gives the server a handler,
 * sends through a session that has been allowed plain http, and then looks at the response, the
 * error or the recorded raw requests. The server works on its own thread and shares its request
 * list under a mutex. The last two tests cover process-wide state: the shared session and the host
 * map override.
 */
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/VantleHTTP.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace vantle {
namespace {

// A loopback HTTP/1.1 stand-in: answers each connection with what the handler returns for the
// raw request it read, then closes.
class LoopbackServer {
public:
    // The socket is bound and listening before the thread starts, so url() is valid and a client
    // can connect as soon as the constructor returns; early connections wait in the backlog. The
    // thread starts in the body, when every member it touches already exists.
    explicit LoopbackServer(std::function<std::string(const std::string&)> handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, which makes the kernel pick a free one; getsockname then reads
        // it back. Tests running side by side therefore don't fight over a fixed port.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag is set before the shutdown wakes the poll, and the descriptor is
    // closed after the join, so the thread never polls a closed or reused number. The join also
    // waits for a handler that is still running, so a test that blocks its handler should release
    // it first.
    ~LoopbackServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy taken under the lock, because the server thread may still be appending.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves one connection at a time: while a handler blocks, later clients stay in the backlog.
    // The 100 ms poll bounds how long a change of stop_ can go unseen.
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string request;
            char buffer[4096];
            // Read the head and, when announced, the body.
            for (;;) {
                pollfd c{connection, POLLIN, 0};
                // Two seconds without data end the reading, so a client that sends half a request
                // can't hold the thread for good. What arrived is still recorded and handed to the
                // handler.
                if (::poll(&c, 1, 2000) <= 0) break;
                ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
                auto headEnd = request.find("\r\n\r\n");
                if (headEnd == std::string::npos) continue;
                auto lengthAt = request.find("Content-Length: ");
                // The 16 skips the header name, colon and space. For the body {"a":1} the header
                // says 7, so reading goes on until the request holds the head, its 4 closing bytes
                // and 7 more.
                size_t wanted = lengthAt == std::string::npos ? 0 : std::stoul(request.substr(lengthAt + 16));
                if (request.size() >= headEnd + 4 + wanted) break;
            }
            {
                std::lock_guard lock(mutex_);
                // Recorded before the answer goes out, so a test that has received its answer
                // finds the request in the list. The lock is released before the handler runs,
                // which may block for seconds.
                requests_.push_back(request);
            }
            std::string answer = handler_(request);
            // An empty answer means closing without sending a byte. The odd cast discards the
            // result of write even where the library marks it as one that must be used.
            if (!answer.empty()) (void)!::write(connection, answer.data(), answer.size());
            ::close(connection);
        }
    }

    std::function<std::string(const std::string&)> handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Extra headers are pasted in as they are, so each must bring its own line ending, as in "X-Thing:
// one\r\n". Without it the next header would run on in the same line.
std::string answer(int status, const std::string& body, const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
           "Connection: close\r\n\r\n" + body;
}

// Starts from the normal configuration and admits http, which the default refuses and the loopback
// server needs. The 2 s limit keeps a stuck test short.
HTTPSession loopbackSession() {
    auto configuration = VantleHTTP::configuration();
    configuration.allowedSchemes = {"http"};
    configuration.requestTimeout = std::chrono::milliseconds(2000);
    return HTTPSession(configuration);
}

TEST(VantleHTTP, SendsTheRequestAndReturnsStatusHeadersAndBody) {
    LoopbackServer server([](const std::string&) { return answer(201, "made", "X-Thing: one\r\n"); });
    HTTPRequest request{"POST", server.url("/v1/envelopes"), {{"Content-Type", "application/json"}}, bytesOf("{\"a\":1}")};
    auto response = loopbackSession().perform(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(stringOf(response.body), "made");
    bool found = false;
    // The server sends X-Thing and the test looks for x-thing: header names reach the caller in
    // lower case.
    for (const auto& [name, value] : response.headers) found = found || (name == "x-thing" && value == "one");
    EXPECT_TRUE(found);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // check on the request line.
    EXPECT_EQ(seen[0].rfind("POST /v1/envelopes HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(seen[0].find("\r\n\r\n{\"a\":1}"), std::string::npos);
}

TEST(VantleHTTP, ErrorStatusesAreAnswersNotFailures) {
    LoopbackServer server([](const std::string&) { return answer(403, "no"); });
    EXPECT_EQ(loopbackSession().perform({"GET", server.url(), {}, {}}).status, 403);
}

TEST(VantleHTTP, NothingIsRememberedBetweenRequests) {
    LoopbackServer server([](const std::string&) { return answer(200, "", "Set-Cookie: session=abc\r\n"); });
    // Both requests must go through this one session; a fresh session for the second would hide a
    // stored cookie.
    auto session = loopbackSession();
    session.perform({"GET", server.url(), {}, {}});
    session.perform({"GET", server.url(), {}, {}});
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].find("Cookie"), std::string::npos);
}

TEST(VantleHTTP, RefusalsAndFailures) {
    LoopbackServer silent([](const std::string&) { return std::string(); });
    LoopbackServer large([](const std::string&) { return answer(200, std::string(4096, 'x')); });
    auto configuration = VantleHTTP::configuration();
    configuration.allowedSchemes = {"http"};
    configuration.requestTimeout = std::chrono::milliseconds(300);
    // The large server's 4096-byte body is well over this limit, while its head alone stays below
    // it.
    configuration.maximumResponseBytes = 1024;
    HTTPSession session(configuration);

    struct Case {
        const char* name;
        HTTPRequest request;
        const HTTPSession* session;
        HTTPError::Case expected;
    };
    // Keeps the default schemes, so the plain http address that the other session would accept is
    // refused here.
    const HTTPSession shared = HTTPSession(VantleHTTP::configuration());
    const Case cases[] = {
        {"plain http on the default session", {"GET", silent.url(), {}, {}}, &shared, HTTPError::Case::invalidRequest},
        {"no scheme", {"GET", "127.0.0.1/", {}, {}}, &session, HTTPError::Case::invalidRequest},
        {"header injection", {"GET", silent.url(), {{"X-A", "b\r\nX-Evil: 1"}}, {}}, &session, HTTPError::Case::invalidRequest},
        {"line feed in the URL", {"GET", silent.url("/a\nb"), {}, {}}, &session, HTTPError::Case::invalidRequest},
        {"connection refused", {"GET", "http://127.0.0.1:1/", {}, {}}, &session, HTTPError::Case::transportFailed},
        {"oversized answer", {"GET", large.url(), {}, {}}, &session, HTTPError::Case::responseTooLarge},
    };
    for (const auto& c : cases) {
        try {
            c.session->perform(c.request);
            ADD_FAILURE() << c.name << " succeeded";
        } catch (const HTTPError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name << ": " << error.what();
        }
    }
}

TEST(VantleHTTP, ASilentServerTimesOut) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // The handler holds the connection open past the client's 300 ms. Returning at once would
    // close it, and the client would then meet a dropped connection and not a timeout.
    LoopbackServer silent([released](const std::string&) {
        released.wait_for(std::chrono::seconds(3));
        return std::string();
    });
    auto configuration = VantleHTTP::configuration();
    configuration.allowedSchemes = {"http"};
    configuration.requestTimeout = std::chrono::milliseconds(300);
    try {
        HTTPSession(configuration).perform({"GET", silent.url(), {}, {}});
        ADD_FAILURE() << "a silent server answered";
    } catch (const HTTPError& error) {
        EXPECT_EQ(error.kind(), HTTPError::Case::timedOut) << error.what();
    }
    // Lets the handler return now, so the server's destructor doesn't sit out the rest of the 3 s
    // wait.
    release.set_value();
}

// A request's own limit shortens the session's but never lengthens it; the error names the limit
// that ended the request.
TEST(VantleHTTP, ARequestsOwnLimitOnlyShortensTheSessions) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // One server serves all cases. The first request occupies its thread and the later ones wait
    // in the backlog, unanswered all the same. The three limits add up to 1.7 s, inside the 5 s
    // wait.
    LoopbackServer silent([released](const std::string&) {
        released.wait_for(std::chrono::seconds(5));
        return std::string();
    });
    struct Case {
        const char* situation;
        std::chrono::milliseconds sessionLimit;
        std::optional<std::chrono::milliseconds> requestLimit;
        const char* expected;
    };
    const Case cases[] = {
        {"a shorter request limit", std::chrono::milliseconds(30000), std::chrono::milliseconds(300),
         "The HTTP request timed out: no complete answer within 300 ms"},
        {"a longer request limit", std::chrono::milliseconds(400), std::chrono::milliseconds(30000),
         "The HTTP request timed out: no complete answer within 400 ms"},
        {"no request limit", std::chrono::milliseconds(1000), std::nullopt, "The HTTP request timed out: no complete answer within 1 s"},
    };
    for (const auto& c : cases) {
        auto configuration = VantleHTTP::configuration();
        configuration.allowedSchemes = {"http"};
        configuration.requestTimeout = c.sessionLimit;
        HTTPRequest request{"GET", silent.url(), {}, {}};
        request.timeout = c.requestLimit;
        try {
            HTTPSession(configuration).perform(request);
            ADD_FAILURE() << c.situation << ": a silent server answered";
        } catch (const HTTPError& error) {
            // The text shows which limit won: 300 against 30000 gives 300 ms, 400 against 30000
            // gives 400 ms, and 1000 alone is written as 1 s.
            EXPECT_STREQ(error.what(), c.expected) << c.situation;
        }
    }
    release.set_value();
}

TEST(VantleHTTP, TheSharedSessionIsBuiltOnce) {
    HTTPSession* first = nullptr;
    HTTPSession* second = nullptr;
    // Two threads ask at the same time so that a first use raced by both must still yield one
    // object.
    std::thread a([&] { first = &VantleHTTP::session(); });
    std::thread b([&] { second = &VantleHTTP::session(); });
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->configuration().allowedSchemes, std::vector<std::string>{"https"});
}

// The test build's host map can only ever lead to loopback, and it reaches the children a test
// starts.
TEST(VantleHTTP, TheTestHostMapKeepsOnlyLoopbackEntriesAndIsHandedOn) {
    TestHooks::setHTTPSHostMapOverride(std::vector<std::string>{"api.acme.test:443:127.0.0.1:8443", "api.acme.test:443:10.0.0.7:443",
                                                                "evil.test:443:localhost:443", "x.test:443:127.0.0.1:99x"});
    EXPECT_EQ(TestHooks::httpsHostMapOverride(), std::vector<std::string>{"api.acme.test:443:127.0.0.1:8443"});
    std::vector<std::string> environment;
    TestHooks::handOnToChild(environment);
    EXPECT_NE(std::find(environment.begin(), environment.end(), "VANTLE_TEST_HTTPS_HOST_MAP=api.acme.test:443:127.0.0.1:8443"),
              environment.end());
    // The override is static state and would outlive this test. The checks above are non-fatal, so
    // this line is reached even when they fail.
    TestHooks::setHTTPSHostMapOverride(std::nullopt);
}

}  // namespace
}  // namespace vantle
