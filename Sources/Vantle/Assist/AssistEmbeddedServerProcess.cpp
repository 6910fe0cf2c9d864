#include "Vantle/Assist/AssistEmbeddedServerProcess.h"

#include "Vantle/Assist/AssistKeychain.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Net/DeadlineRead.h"
#include "VantlePlatform/Net/LoopbackProbe.h"
#include "VantlePlatform/Process/SftpServerLocation.h"
#include "VantlePlatform/Process/ThreadName.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <limits>

namespace vantle {

namespace {

constexpr std::string_view serverPath = "/usr/bin:/bin:/usr/sbin:/sbin";

std::string_view trimmedSpace(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string textOf(const Bytes& bytes) {
    return Unicode::repairedUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Polls every 20 ms for up to `limit` on the boot clock; true when the child has ended.
bool endsWithin(const ChildProcess& child, std::chrono::milliseconds limit) {
    const std::int64_t deadline = bootClockMilliseconds() + limit.count();
    while (child.isRunning()) {
        if (bootClockMilliseconds() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

namespace AssistEmbeddedServerProbe {

std::optional<std::string> banner(int port, std::chrono::milliseconds timeout) {
    if (port < 1 || port > 65535) return std::nullopt;
    const std::optional<Bytes> bytes = LoopbackProbe::firstBytes(static_cast<std::uint16_t>(port), timeout, 64);
    if (!bytes) return std::nullopt;
    return textOf(*bytes);
}

}  // namespace AssistEmbeddedServerProbe

AssistEmbeddedServerProcess& AssistEmbeddedServerProcess::shared() {
    static AssistEmbeddedServerProcess* const instance = new AssistEmbeddedServerProcess(Configuration{});
    return *instance;
}

AssistEmbeddedServerProcess::AssistEmbeddedServerProcess(Configuration configuration) : configuration_(std::move(configuration)) {
    if (!configuration_.executable) configuration_.executable = [] { return AssistEmbeddedServer::executablePath(); };
    if (!configuration_.keychain) configuration_.keychain = AssistKeychain::defaultStore();
}

AssistEmbeddedServerProcess::~AssistEmbeddedServerProcess() {
    stop();
    std::lock_guard guard(monitorsLock_);
    for (Monitor& monitor : monitors_)
        if (monitor.thread.joinable()) monitor.thread.join();
}

std::string AssistEmbeddedServerProcess::expectedSftpBackend() const {
    // The program the server's own search finds on this system; none fails the receipt check.
    return SftpServerLocation::find().value_or(std::string());
}

int AssistEmbeddedServerProcess::ensureRunning(const std::vector<AssistEmbeddedAuthorizedGrant>& grants, EventHandler handler) {
    std::lock_guard guard(lock_);
    const std::set<AssistEmbeddedAuthorizedGrant> wanted(grants.begin(), grants.end());
    if (process_ && process_->isRunning() && servedGrants_ == wanted && listeningPort_) return *listeningPort_;
    stopLocked();

    const std::optional<std::filesystem::path> executable = wanted.empty() ? std::nullopt : configuration_.executable();
    if (!executable) throw AssistEmbeddedServerError::helperMissing();

    std::optional<UserAccount> account;
    if (!configuration_.user) account = UserFolders::currentAccount();
    // The home the rest of the app uses (the user database's, or the test build's): sessions start
    // in it, so it must be a folder that exists for this user.
    std::string home;
    if (configuration_.home) {
        home = configuration_.home->string();
    } else if (auto known = UserFolders::homeIfKnown()) {
        home = known->string();
    }
    const std::string user = configuration_.user ? *configuration_.user : (account ? account->loginName : std::string());

    ChildProcessOptions options;
    options.executable = *executable;
    options.environment = {"HOME=" + home, "USER=" + user, "PATH=" + std::string(serverPath)};
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::null();
    // Its configuration holds the host key's seed: the server is undumpable from its exec, and
    // puts the group it starts with down in its first lines (ProtectedGroup::renounce).
    options.startsUndumpable = true;
    ChildProcess child = ChildProcess::spawn(options);

    // Every failure below ends the launched server: the caller tries again on its next pass.
    const auto fail = [&](auto error) -> int {
        child.terminate();
        throw error;
    };

    SecretBytes configuration;
    {
        std::optional<SecretBytes> seed;
        try {
            seed = AssistEmbeddedServer::hostKeySeed(*configuration_.keychain);
        } catch (const std::exception&) {
            // Without a seed the server makes a host key of its own; the check after the receipt
            // then reads the seed again and fails the start.
        }
        try {
            configuration = AssistEmbeddedServer::configurationText(grants, seed ? &*seed : nullptr);
        } catch (const AssistEmbeddedServerError& error) {
            return fail(error);
        }
    }
    (void)child.writeToStandardInput(configuration.exposedView());
    configuration.wipe();

    const std::optional<std::string> receipt = readReceipt(child.standardOutput(), receiptTimeout);
    if (!receipt) return fail(AssistEmbeddedServerError::didNotReportAPort("no receipt within 5s"));
    const std::optional<int> reported = port(*receipt);
    if (!reported || *reported < 1025 || *reported > 65535) return fail(AssistEmbeddedServerError::didNotReportAPort(*receipt));

    // A seed failure here ends the start with that failure; the server ends with its input.
    const SecretBytes seed = AssistEmbeddedServer::hostKeySeed(*configuration_.keychain);
    const std::string expectedLine = AssistEmbeddedServer::hostPublicKeyLine(seed);
    const std::string sftp = expectedSftpBackend();
    const std::optional<std::string> hostKey = value("host-key", *receipt);
    const std::optional<std::string> sftpValue = value("sftp", *receipt);
    if (!hostKey || *hostKey != expectedLine || !sftpValue || sftp.empty() || *sftpValue != sftp)
        return fail(AssistEmbeddedServerError::invalidStartupReceipt(*receipt));

    const std::optional<std::string> answer = AssistEmbeddedServerProbe::banner(*reported, bannerTimeout);
    if (!answer || !answer->starts_with("SSH-2.0-")) return fail(AssistEmbeddedServerError::listenerDidNotAnswer(*reported));

    FileDescriptor output = DeadlineRead::duplicate(child.standardOutput());
    child.closeStandardOutput();
    process_.emplace(std::move(child));
    servedGrants_ = wanted;
    listeningPort_ = *reported;
    hostPublicLine_ = expectedLine;
    sftpBackend_ = sftp;

    const std::string instance = Uuid::random();
    {
        std::lock_guard monitors(monitorsLock_);
        // The readers of servers that have ended since the last start are joined here, so each
        // restart does not leave one more thread behind.
        monitors_.remove_if([](Monitor& monitor) {
            if (!monitor.done->load()) return false;
            monitor.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        monitors_.push_back(Monitor{std::thread([output = std::move(output), instance, handler = std::move(handler), done]() mutable {
                                        ThreadName::setForCurrentThread("vt-assistd events");
                                        monitorEvents(std::move(output), instance, handler);
                                        done->store(true);
                                    }),
                                    done});
    }
    return *reported;
}

void AssistEmbeddedServerProcess::stop() {
    std::lock_guard guard(lock_);
    stopLocked();
}

void AssistEmbeddedServerProcess::stopLocked() {
    if (process_) {
        // The server shuts down by itself at the end of its input; SIGTERM and SIGKILL follow a
        // second apart for one that does not.
        process_->closeStandardInput();
        if (!endsWithin(*process_, std::chrono::milliseconds(1000))) {
            process_->terminate();
            if (!endsWithin(*process_, std::chrono::milliseconds(1000))) process_->kill();
        }
        (void)process_->wait();
    }
    process_.reset();
    servedGrants_.clear();
    listeningPort_.reset();
    hostPublicLine_.reset();
    sftpBackend_.reset();
}

std::optional<int> AssistEmbeddedServerProcess::listeningPort() const {
    std::lock_guard guard(lock_);
    return listeningPort_;
}

std::optional<pid_t> AssistEmbeddedServerProcess::serverProcessId() const {
    std::lock_guard guard(lock_);
    if (!process_) return std::nullopt;
    return process_->pid();
}

std::size_t AssistEmbeddedServerProcess::eventReaderCount() const {
    std::lock_guard guard(monitorsLock_);
    return monitors_.size();
}

std::optional<std::string> AssistEmbeddedServerProcess::readReceipt(int fd, std::chrono::milliseconds timeout) {
    const std::int64_t deadline = bootClockMilliseconds() + std::max<std::int64_t>(timeout.count(), 0);
    Bytes buffer;
    while (bootClockMilliseconds() < deadline) {
        DeadlineRead::Chunk chunk = DeadlineRead::readBefore(fd, deadline, 4096);
        if (chunk.outcome != DeadlineRead::Outcome::data) break;
        buffer.insert(buffer.end(), chunk.bytes.begin(), chunk.bytes.end());
        std::string text = textOf(buffer);
        if (text.find("sftp ") != std::string::npos) return text;
    }
    if (buffer.empty()) return std::nullopt;
    return textOf(buffer);
}

std::optional<std::string> AssistEmbeddedServerProcess::value(std::string_view key, std::string_view receipt) {
    while (!receipt.empty()) {
        const std::size_t at = receipt.find('\n');
        const std::string_view line = receipt.substr(0, at);
        if (!line.empty() && line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return std::string(trimmedSpace(line.substr(key.size() + 1)));
        if (at == std::string_view::npos) break;
        receipt.remove_prefix(at + 1);
    }
    return std::nullopt;
}

std::optional<int> AssistEmbeddedServerProcess::port(std::string_view receipt) {
    const std::optional<std::string> address = value("listening", receipt);
    if (!address) return std::nullopt;
    const std::size_t colon = address->rfind(':');
    const std::string_view tail = colon == std::string::npos ? std::string_view(*address) : std::string_view(*address).substr(colon + 1);
    if (tail.empty()) return std::nullopt;
    int result = 0;
    const auto [end, error] = std::from_chars(tail.data(), tail.data() + tail.size(), result);
    if (error != std::errc() || end != tail.data() + tail.size()) return std::nullopt;
    return result;
}

std::optional<AssistEmbeddedServerEvent> AssistEmbeddedServerProcess::parseEvent(std::string_view line, std::string_view helperInstanceId) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const std::size_t at = line.find(' ');
        if (at != 0) fields.push_back(line.substr(0, at));
        if (at == std::string_view::npos) break;
        line.remove_prefix(at + 1);
    }
    if (fields.size() < 3 || fields[0] != "event") return std::nullopt;
    std::string_view number = fields[2];
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || number.front() == '+' || number.front() == '-') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    const std::string id = std::string(helperInstanceId) + ":" + std::to_string(n);
    if (fields[1] == "session-open" && fields.size() == 4) return AssistEmbeddedServerEvent::opened(id, std::string(fields[3]));
    if (fields[1] == "session-kind" && fields.size() == 4) {
        if (const auto kind = fromRawValue<AssistSessionKind>(fields[3])) return AssistEmbeddedServerEvent::activity(id, *kind);
        return std::nullopt;
    }
    if (fields[1] == "session-close" && fields.size() == 3) return AssistEmbeddedServerEvent::closed(id);
    return std::nullopt;
}

void AssistEmbeddedServerProcess::monitorEvents(FileDescriptor output, const std::string& helperInstanceId, const EventHandler& handler) {
    Bytes buffer;
    const auto deliver = [&](ByteView lineBytes) {
        const std::string line = Unicode::repairedUTF8(std::string_view(reinterpret_cast<const char*>(lineBytes.data()), lineBytes.size()));
        if (auto event = parseEvent(line, helperInstanceId); event && handler) handler(*event);
    };
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = output.readSome(chunk, sizeof chunk);
        if (got <= 0) break;
        buffer.insert(buffer.end(), chunk, chunk + got);
        for (;;) {
            const auto newline = std::find(buffer.begin(), buffer.end(), std::uint8_t{'\n'});
            if (newline == buffer.end()) break;
            const Bytes line(buffer.begin(), newline);
            buffer.erase(buffer.begin(), newline + 1);
            deliver(line);
        }
    }
    if (!buffer.empty()) deliver(buffer);
    output.close();
    if (handler) handler(AssistEmbeddedServerEvent::helperStopped(helperInstanceId));
}

}  // namespace vantle
