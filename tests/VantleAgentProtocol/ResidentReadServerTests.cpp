#include "VantleAgentProtocol/CodeRequirementPeerAttestor.h"
#include "VantleAgentProtocol/ResidentReadClient.h"
#include "VantleAgentProtocol/ResidentReadServer.h"
#include "VantlePlatform/TestHooks.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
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

class TemporaryFolder {
public:
    TemporaryFolder() {
        char pattern[] = "/tmp/vt-rr-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One raw exchange: the bytes, then the end of sending (unless told not to), then the answer.
std::optional<ResidentReadResult> rawExchange(const fs::path& socketPath, const std::string& bytes, bool endSending = true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (endSending) ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return ResidentReadResult::unframe(viewOf(answer));
}

class ResidentReadServerTest : public ::testing::Test {
protected:
    fs::path socketPath() const { return folder_.path() / "ResidentRead" / "v1" / "read.sock"; }

    std::unique_ptr<ResidentReadServer> startServer(std::shared_ptr<const ResidentReadPeerAttesting> attestor) {
        auto server = std::make_unique<ResidentReadServer>(socketPath(), std::move(attestor), [this](const ResidentReadRequest& request, const ResidentReadPeer& peer) {
            handlerCalls_++;
            lastPeer_ = peer.pid;
            return ResidentReadResult{0, bytesOf("value of " + request.name() + "\n")};
        });
        server->start();
        return server;
    }

    TemporaryFolder folder_;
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
    // A client that sends nothing and never ends its request is answered once its 2 s are up.
    const auto started = std::chrono::steady_clock::now();
    auto silent = rawExchange(socketPath(), "", false);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->exitCode, 64);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    EXPECT_EQ(handlerCalls_.load(), 0);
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
    sockaddr_un address {};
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
        sockaddr_un address {};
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
        ResidentReadServer server(socket, std::make_shared<AdmitEveryPeer>(), [](const ResidentReadRequest&, const ResidentReadPeer&) {
            return ResidentReadResult{};
        });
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
