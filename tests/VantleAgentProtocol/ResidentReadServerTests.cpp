#include "VantleAgentProtocol/CodeRequirementPeerAttestor.h"
#include "VantleAgentProtocol/ResidentReadClient.h"
#include "VantleAgentProtocol/ResidentReadServer.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Net/UnixSocket.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <semaphore>
#include <thread>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

// Admits every peer of the connection, naming it by its kernel credentials: the double for the
// cases where the real code check is not what is under test.
class AdmitEveryPeer : public ResidentReadPeerAttesting {
public:
    std::optional<ResidentReadPeer> attest(int connection) const override {
        struct ucred credentials {};
        socklen_t length = sizeof credentials;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
        return ResidentReadPeer{credentials.pid};
    }
};

// A raw connection to the socket; -1 when it cannot be made.
int rawConnect(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the other end sends until it ends the connection.
std::string readToEnd(int fd) {
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    return answer;
}

// One raw exchange on a connected socket: the bytes, the end of sending, then the answer.
std::optional<ResidentReadResult> rawExchangeOn(int fd, const std::string& bytes) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    const std::string answer = readToEnd(fd);
    ::close(fd);
    return ResidentReadResult::unframe(viewOf(answer));
}

std::optional<ResidentReadResult> rawExchange(const fs::path& socketPath, const std::string& bytes) {
    const int fd = rawConnect(socketPath);
    if (fd < 0) return std::nullopt;
    return rawExchangeOn(fd, bytes);
}

// A group of the group database that this process does not hold as its effective group.
std::optional<std::string> groupNotHeld() {
    for (gid_t gid : {gid_t(65534), gid_t(1), gid_t(2), gid_t(3), gid_t(0)}) {
        if (gid == ::getegid()) continue;
        try {
            return vantle::testing::ProtectedStateStandIn::groupName(gid);
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Sends a descriptor over a Unix socket, as a process hands a connection to another.
bool sendDescriptor(int over, int descriptor) {
    char byte = 'd';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    return ::sendmsg(over, &message, 0) == 1;
}

int receiveDescriptor(int over) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(over, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int descriptor = -1;
    std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
    return descriptor;
}

// Runs `body` in a child process whose effective group is `group` (root only), and waits for it.
bool inChildWithGroup(gid_t group, const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::setegid(group) != 0) ::_exit(90);
        body();
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ResidentReadServerTest : public ::testing::Test {
protected:
    fs::path socketPath() const { return folder_.path() / "ResidentRead" / "v1" / "read.sock"; }

    std::unique_ptr<ResidentReadServer> startServer(std::shared_ptr<const ResidentReadPeerAttesting> attestor) {
        auto server = std::make_unique<ResidentReadServer>(socketPath(), std::move(attestor),
                                                           [this](const ResidentReadRequest& request, const ResidentReadPeer& peer) {
                                                               handlerCalls_++;
                                                               lastPeer_ = peer.pid;
                                                               return ResidentReadResult{0, bytesOf("value of " + request.name() + "\n")};
                                                           });
        server->start();
        return server;
    }

    // The test's own effective group stands in for the protected group, so this process and
    // the clients it makes are peers that hold it.
    vantle::testing::ProtectedStateStandIn state_;
    // Short, under /tmp: the socket path must fit its 107 bytes.
    const vantle::testing::TemporaryFolder folder_{"vt-rr", "/tmp"};
    std::atomic<int> handlerCalls_{0};
    std::atomic<pid_t> lastPeer_{0};
};

TEST_F(ResidentReadServerTest, AnAdmittedPeerIsServedByTheHandler) {
    auto server = startServer(std::make_shared<AdmitEveryPeer>());
    auto outcome = ResidentReadClient::perform(ResidentReadRequest::operatorRead("prod-db"), socketPath(), AdmitEveryPeer());
    ASSERT_EQ(outcome.kind, ResidentReadClient::Outcome::Kind::served) << outcome.message;
    EXPECT_EQ(outcome.result.exitCode, 0);
    EXPECT_EQ(stringOf(outcome.result.standardOutput), "value of prod-db\n");
    EXPECT_EQ(lastPeer_.load(), ::getpid());
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ResidentReadServerTest, APeerThatIsNotTheToolsCodeGets77AndTheHandlerIsNotCalled) {
    // This test program is not the bundle's signed "vantle", so the real check refuses it.
    auto server = startServer(CodeRequirementPeerAttestor::companionCLI(VANTLE_BUNDLE_DIR));
    auto outcome = ResidentReadClient::perform(ResidentReadRequest::operatorRead("prod-db"), socketPath(), AdmitEveryPeer());
    ASSERT_EQ(outcome.kind, ResidentReadClient::Outcome::Kind::served) << outcome.message;
    EXPECT_EQ(outcome.result.exitCode, 77);
    EXPECT_EQ(stringOf(outcome.result.standardOutput),
              "{\"message\":\"Vantle answers this lane only for its own signed companion CLI\",\"status\":\"error\"}\n");
    EXPECT_EQ(handlerCalls_.load(), 0);
}

TEST_F(ResidentReadServerTest, UnreadableRequestsGet64) {
    auto server = startServer(std::make_shared<AdmitEveryPeer>());
    const std::string malformed = "{\"message\":\"Malformed resident read request\",\"status\":\"error\"}\n";
    const std::string head = R"({"op":"keys-list","pad":")";
    const std::string at4097 = head + std::string(4097 - head.size() - 2, 'x') + "\"}";
    for (const std::string& request : {at4097, std::string("not json"), std::string(R"({"op":"operator-read","name":"a b"})")}) {
        auto answer = rawExchange(socketPath(), request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->exitCode, 64);
        EXPECT_EQ(stringOf(answer->standardOutput), malformed);
    }
    EXPECT_EQ(handlerCalls_.load(), 0);
}

TEST_F(ResidentReadServerTest, ClientsThatHaveNotSentTheirWholeRequestInTimeAreDroppedAndTheirSlotsFreed) {
    auto server = startServer(std::make_shared<AdmitEveryPeer>());
    // Eight clients take every slot; each sends half a request and then one byte at a time, never
    // ending it, so that no single read waits long enough to time out.
    const std::string half = R"({"op":"keys-list",)";
    std::vector<int> slow;
    for (int i = 0; i < 8; ++i) {
        const int fd = rawConnect(socketPath());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
        slow.push_back(fd);
    }
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        while (trickling.load()) {
            for (int fd : slow) (void)!::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    const auto started = std::chrono::steady_clock::now();
    // A ninth, well-behaved client waits in the backlog until the slow ones are dropped.
    auto ninth = std::async(std::launch::async,
                            [&] { return ResidentReadClient::perform(ResidentReadRequest::keysList(), socketPath(), AdmitEveryPeer()); });
    for (int fd : slow) {
        // The server, not this test's own time-out, must end the connection, without a byte.
        UnixSocket::setTimeouts(fd, std::chrono::seconds(30));
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "a dropped client gets no answer (read " << got << ")";
    }
    const auto dropped = std::chrono::steady_clock::now() - started;
    trickling = false;
    trickle.join();
    for (int fd : slow) ::close(fd);
    EXPECT_GE(dropped, ResidentReadServer::requestDeadline - std::chrono::milliseconds(500));
    const auto outcome = ninth.get();
    ASSERT_EQ(outcome.kind, ResidentReadClient::Outcome::Kind::served) << outcome.message;
    EXPECT_EQ(stringOf(outcome.result.standardOutput), "value of \n");
    EXPECT_EQ(handlerCalls_.load(), 1);
}

TEST_F(ResidentReadServerTest, BothSidesRefuseAPeerThatDoesNotHoldTheProtectedGroup) {
    auto server = startServer(std::make_shared<AdmitEveryPeer>());
    std::vector<std::string> groups = {"vt-no-such-group"};
    if (auto other = groupNotHeld()) groups.push_back(*other);
    for (const std::string& group : groups) {
        SCOPED_TRACE(group);
        TestHooks::setGroupOverride(group);
        // The server answers 77 before it reads the request, whatever the attestor would say.
        auto answer = rawExchange(socketPath(), R"({"op":"keys-list"})");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->exitCode, 77);
        // The client refuses the server before it sends anything.
        auto outcome = ResidentReadClient::perform(ResidentReadRequest::keysList(), socketPath(), AdmitEveryPeer());
        EXPECT_EQ(outcome.kind, ResidentReadClient::Outcome::Kind::failed);
        EXPECT_EQ(outcome.message, "The Vantle resident read socket is not served by Vantle");
    }
    EXPECT_EQ(handlerCalls_.load(), 0);
}

TEST_F(ResidentReadServerTest, AConnectionMadeWithoutTheGroupStaysRefusedWhenHandedToAProcessThatHoldsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs as root to give a child another effective group";
    const gid_t other = ::getegid() == 65534 ? 65533 : 65534;
    auto server = startServer(std::make_shared<AdmitEveryPeer>());

    // The kernel keeps the group the connecting process held: the connection a child without the
    // group made is refused though this process, which holds it, sends the request.
    auto [here, there] = UnixSocket::pair();
    const int sender = there.get();
    ASSERT_TRUE(inChildWithGroup(other, [&] {
        const int connection = rawConnect(socketPath());
        if (connection < 0 || !sendDescriptor(sender, connection)) ::_exit(91);
    }));
    const int handed = receiveDescriptor(here.get());
    ASSERT_GE(handed, 0);
    auto answer = rawExchangeOn(handed, R"({"op":"keys-list"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->exitCode, 77);
    EXPECT_EQ(handlerCalls_.load(), 0);

    // The same hand-over from a child that holds the group is served.
    ASSERT_TRUE(inChildWithGroup(::getegid(), [&] {
        const int connection = rawConnect(socketPath());
        if (connection < 0 || !sendDescriptor(sender, connection)) ::_exit(91);
    }));
    const int heldHanded = receiveDescriptor(here.get());
    ASSERT_GE(heldHanded, 0);
    answer = rawExchangeOn(heldHanded, R"({"op":"keys-list"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->exitCode, 0);
    EXPECT_EQ(handlerCalls_.load(), 1);

    // And the client refuses a listener whose process does not hold the group.
    server->stop();
    const fs::path raw = folder_.path() / "raw.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setegid(other) != 0) ::_exit(90);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, raw.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) ::_exit(91);
        (void)!::write(ready[1], "r", 1);
        const int connection = ::accept(listener, nullptr, nullptr);
        ::_exit(readToEnd(connection).empty() ? 0 : 92);
    }
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    auto outcome = ResidentReadClient::perform(ResidentReadRequest::keysList(), raw, AdmitEveryPeer());
    EXPECT_EQ(outcome.kind, ResidentReadClient::Outcome::Kind::failed);
    EXPECT_EQ(outcome.message, "The Vantle resident read socket is not served by Vantle");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the listener received nothing";
}

TEST_F(ResidentReadServerTest, TheClientRefusesAServerThatIsNotTheApp) {
    // A same-user program holding the socket: the tool checks it runs the bundle's Vantle before
    // sending anything.
    TestHooks::setInstalledAppOverride(fs::path(VANTLE_BUNDLE_DIR));
    auto server = startServer(std::make_shared<AdmitEveryPeer>());
    auto outcome = ResidentReadClient::perform(ResidentReadRequest::operatorRead("prod-db"), socketPath());
    TestHooks::setInstalledAppOverride(std::nullopt);
    EXPECT_EQ(outcome.kind, ResidentReadClient::Outcome::Kind::failed);
    EXPECT_EQ(outcome.message, "The Vantle resident read socket is not served by Vantle");
    EXPECT_EQ(handlerCalls_.load(), 0);

    // Not a byte of the request reaches the impostor.
    const fs::path raw = folder_.path() / "raw.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, raw.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    auto received = std::async(std::launch::async, [listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
        ::close(connection);
        return bytes;
    });
    auto second = ResidentReadClient::perform(ResidentReadRequest::operatorRead("prod-db"), raw);
    EXPECT_EQ(second.kind, ResidentReadClient::Outcome::Kind::failed);
    EXPECT_EQ(received.get(), "");
    ::close(listener);
}

TEST_F(ResidentReadServerTest, StartPreparesThePrivateFolderAndReplacesOnlyItsOwnOldSocket) {
    const fs::path folder = socketPath().parent_path();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
    {
        // An old socket of this user, left behind by a crash.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    auto server = startServer(std::make_shared<AdmitEveryPeer>());
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(ResidentReadClient::perform(ResidentReadRequest::keysList(), socketPath(), AdmitEveryPeer()).kind,
              ResidentReadClient::Outcome::Kind::served);

    server->stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath())));
    server->stop();
    EXPECT_EQ(ResidentReadClient::perform(ResidentReadRequest::keysList(), socketPath(), AdmitEveryPeer()).kind,
              ResidentReadClient::Outcome::Kind::unavailable);
}

TEST_F(ResidentReadServerTest, UnsafePlacesAreRefused) {
    using Case = ResidentReadServer::StartError::Case;
    auto startError = [&](const fs::path& socket) -> std::optional<Case> {
        ResidentReadServer server(socket, std::make_shared<AdmitEveryPeer>(),
                                  [](const ResidentReadRequest&, const ResidentReadPeer&) { return ResidentReadResult{}; });
        try {
            server.start();
        } catch (const ResidentReadServer::StartError& error) {
            return error.kind();
        }
        return std::nullopt;
    };

    const fs::path fileFolder = folder_.path() / "file";
    fs::create_directories(fileFolder);
    std::ofstream(fileFolder / "read.sock") << "not a socket";
    EXPECT_EQ(startError(fileFolder / "read.sock"), Case::unsafeExistingEntry);
    EXPECT_EQ(fs::file_size(fileFolder / "read.sock"), 12u);

    fs::create_directories(folder_.path() / "real");
    fs::create_symlink(folder_.path() / "real", folder_.path() / "linked");
    EXPECT_EQ(startError(folder_.path() / "linked" / "read.sock"), Case::unsafeDirectory);

    const fs::path longPath = folder_.path() / std::string(103 - folder_.path().string().size(), 'p');
    ASSERT_EQ(longPath.string().size(), 104u);
    EXPECT_EQ(startError(longPath), Case::pathTooLong);
    EXPECT_EQ(ResidentReadClient::perform(ResidentReadRequest::keysList(), longPath, AdmitEveryPeer()).kind,
              ResidentReadClient::Outcome::Kind::unavailable);

    const fs::path foreign = folder_.path() / "foreign";
    fs::create_directories(foreign);
    if (::chown(foreign.c_str(), 12345, 12345) != 0) GTEST_SKIP() << "cannot give a folder to another user here";
    EXPECT_EQ(startError(foreign / "read.sock"), Case::unsafeDirectory);
}

TEST_F(ResidentReadServerTest, ANinthClientIsServedOnlyWhenOneOfTheEightFinishes) {
    std::counting_semaphore<16> gate(0);
    std::atomic<int> entered{0};
    ResidentReadServer server(socketPath(), std::make_shared<AdmitEveryPeer>(), [&](const ResidentReadRequest&, const ResidentReadPeer&) {
        entered++;
        gate.acquire();
        return ResidentReadResult{0, bytesOf("ok")};
    });
    server.start();
    std::vector<std::future<ResidentReadClient::Outcome>> clients;
    for (int i = 0; i < 9; ++i) {
        clients.push_back(std::async(std::launch::async, [&] {
            return ResidentReadClient::perform(ResidentReadRequest::keysList(), socketPath(), AdmitEveryPeer());
        }));
    }
    auto waitFor = [&](int count) {
        for (int i = 0; i < 200 && entered.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return entered.load();
    };
    EXPECT_EQ(waitFor(8), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(entered.load(), 8);
    gate.release();
    EXPECT_EQ(waitFor(9), 9);
    gate.release(8);
    for (auto& client : clients) EXPECT_EQ(client.get().kind, ResidentReadClient::Outcome::Kind::served);
}

}  // namespace
