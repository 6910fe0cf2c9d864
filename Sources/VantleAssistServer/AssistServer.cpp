#include "VantleAssistServer/AssistServer.h"

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProcessDescendants.h"
#include "VantlePlatform/Process/Sandbox.h"
#include "VantlePlatform/Process/ServerProcess.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Base/UptimeClock.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace vantle::assistd {

namespace {

using Clock = UptimeClock;

constexpr std::size_t outputBufferSize = 64 * 1024;
constexpr std::size_t errorBufferSize = 16 * 1024;
constexpr std::size_t inputChunk = 64 * 1024;
// A refused attempt is answered no sooner than this after it arrived, so that keys cannot be
// tried quickly; after this many refusals the connection is dropped.
constexpr auto refusalDelay = std::chrono::seconds(2);
constexpr int maximumRefusals = 10;
constexpr auto inactivityLimit = std::chrono::seconds(3600);

constexpr const char* shellText =
    "vantle: interactive shell needs a PTY (the pty lane is not built yet).\r\n"
    "Use `ssh -p <port> <user>@localhost \"<command>\"` for the pipe lane.\r\n";

const char* kindWord(SessionKind kind) {
    switch (kind) {
    case SessionKind::command: return "command";
    case SessionKind::fileTransfer: return "file-transfer";
    case SessionKind::interactive: return "interactive";
    }
    return "command";
}

void logLine(const std::string& line) {
    const std::string text = line + "\n";
    (void)Descriptors::writeOnce(2, text.data(), text.size());
}

// The child's environment: eight names of the server's own, each only when set and valid UTF-8.
std::vector<std::string> cleanEnvironment() {
    std::vector<std::string> environment;
    bool hasPath = false;
    for (const char* name : {"HOME", "PATH", "USER", "LOGNAME", "SHELL", "LANG", "LC_ALL", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || !Unicode::isValidUTF8(value)) continue;
        if (std::strcmp(name, "PATH") == 0) hasPath = true;
        environment.push_back(std::string(name) + "=" + value);
    }
    if (!hasPath) environment.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    return environment;
}

std::unique_ptr<ChildProcess> spawnWithCleanEnvironment(const std::string& program, std::vector<std::string> arguments) {
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = std::move(arguments);
    options.environment = cleanEnvironment();
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0' && Unicode::isValidUTF8(home))
        options.workingDirectory = std::filesystem::path(home);
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    // A session and process group of its own: the command cannot reach a terminal of the server's,
    // and the group that it leads is ended with it when the server stops.
    options.newSession = true;
    auto child = std::make_unique<ChildProcess>(ChildProcess::spawn(options));
    ServerProcess::setNonBlocking(child->standardInput());
    ServerProcess::setNonBlocking(child->standardOutput());
    ServerProcess::setNonBlocking(child->standardError());
    // A deeper output pipe lets the child run on while a full socket holds the connection back.
    ServerProcess::setPipeCapacity(child->standardOutput(), 1024 * 1024);
    return child;
}

struct OutputStream {
    bool isError = false;
    std::size_t bufferSize = 0;
    bool done = false;
    std::optional<std::string> failure;
    bool registered = false;
};

struct CommandSession {
    std::unique_ptr<ChildProcess> child;
    OutputStream output{false, outputBufferSize, false, std::nullopt, false};
    OutputStream error{true, errorBufferSize, false, std::nullopt, false};
    bool inputClosed = false;
    bool inputEndPending = false;   // the client sent EOF; close once what is held is written
    bool libsshHoldsInput = false;  // data left unconsumed in the channel's buffer
    Bytes pendingInput;
    bool inputRegistered = false;
    bool processRegistered = false;
    std::optional<ChildExitStatus> status;
    std::optional<std::string> waitFailure;
};

class Connection;

struct Channel {
    Connection* connection = nullptr;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    bool taken = false;         // an exec or subsystem request took it
    bool remoteClosed = false;  // the client closed it
    bool ended = false;         // this side sent its close
    std::unique_ptr<CommandSession> command;
    struct Reply {
        std::string text;
        bool ordinaryData = false;
        std::uint32_t status = 1;
    };
    std::optional<Reply> pendingReply;
};

class Connection {
public:
    Connection(SharedState& shared, ssh_session session) : shared_(shared), session_(session) {}
    ~Connection();
    void run();

    // libssh's callbacks, one at a time on this connection's thread.
    int checkPublicKey(ssh_key key, char state);
    int refuse(Clock::time_point arrived);
    ssh_channel openSessionChannel();
    int exec(Channel& channel, const char* command);
    int subsystem(Channel& channel, const char* name);
    void shellRequested(ssh_channel channel);
    void refuseSubsystem(Channel& channel, const std::string& text, std::uint32_t status);
    int data(Channel& channel, const void* bytes, std::uint32_t length, int isStderr);
    void endOfInput(Channel& channel);
    void closed(Channel& channel);
    void touch() { lastActivity_ = Clock::now(); }

private:
    int startChild(Channel& channel, const std::string& program, std::vector<std::string> arguments, SessionKind kind,
                   const std::string& failureText, int failureAnswer);
    void postKind(SessionKind kind);
    void service();
    void serviceCommand(Channel& channel);
    void pump(Channel& channel, OutputStream& stream, int fd);
    void feedInput(Channel& channel);
    void finishCommand(Channel& channel);
    void dropCommand(Channel& channel);
    void setRegistered(int fd, bool wanted, bool& registered, short events);
    void closeInput(CommandSession& command);

    SharedState& shared_;
    ssh_session session_;
    ssh_event event_ = nullptr;
    ssh_server_callbacks_struct serverCallbacks_{};
    std::optional<std::string> grantId_;
    std::optional<std::uint64_t> sessionNumber_;
    std::vector<std::unique_ptr<Channel>> channels_;
    int refusals_ = 0;
    Clock::time_point lastActivity_ = Clock::now();
};

Connection& connectionOf(void* userdata) { return *static_cast<Connection*>(userdata); }
Channel& channelOf(void* userdata) { return *static_cast<Channel*>(userdata); }

int onNone(ssh_session, const char*, void* userdata) { return connectionOf(userdata).refuse(Clock::now()); }
int onPassword(ssh_session, const char*, const char*, void* userdata) { return connectionOf(userdata).refuse(Clock::now()); }
int onPublicKey(ssh_session, const char*, ssh_key key, char state, void* userdata) {
    return connectionOf(userdata).checkPublicKey(key, state);
}
ssh_channel onOpenSession(ssh_session, void* userdata) { return connectionOf(userdata).openSessionChannel(); }

int onData(ssh_session, ssh_channel, void* bytes, std::uint32_t length, int isStderr, void* userdata) {
    Channel& channel = channelOf(userdata);
    return channel.connection->data(channel, bytes, length, isStderr);
}
void onEof(ssh_session, ssh_channel, void* userdata) {
    Channel& channel = channelOf(userdata);
    channel.connection->endOfInput(channel);
}
void onClose(ssh_session, ssh_channel, void* userdata) {
    Channel& channel = channelOf(userdata);
    channel.connection->closed(channel);
}
int onExec(ssh_session, ssh_channel, const char* command, void* userdata) {
    Channel& channel = channelOf(userdata);
    return channel.connection->exec(channel, command);
}
int onSubsystem(ssh_session, ssh_channel, const char* name, void* userdata) {
    Channel& channel = channelOf(userdata);
    return channel.connection->subsystem(channel, name);
}
// What the callbacks above do not take up. A terminal, X11, a client's variables and window
// sizes are neither acted on nor answered: a client that asked for a terminal then takes the
// answer to its shell request for the terminal's, and still reads the shell's refusal. Everything
// else (other channel types, forwarding requests, other methods) gets the layer's refusal.
// The shell request is taken up here too, so that it gets no answer either.
int onOtherMessage(ssh_session, ssh_message message, void* userdata) {
    if (ssh_message_type(message) == SSH_REQUEST_CHANNEL) {
        switch (ssh_message_subtype(message)) {
        case SSH_CHANNEL_REQUEST_SHELL: connectionOf(userdata).shellRequested(ssh_message_channel_request_channel(message)); return 0;
        case SSH_CHANNEL_REQUEST_PTY:
        case SSH_CHANNEL_REQUEST_X11:
        case SSH_CHANNEL_REQUEST_ENV:
        case SSH_CHANNEL_REQUEST_WINDOW_CHANGE: return 0;
        default: break;
        }
    }
    return 1;
}
int onWritable(ssh_session, ssh_channel, std::uint32_t, void* userdata) {
    channelOf(userdata).connection->touch();
    return 0;
}
int onDescriptor(socket_t, int, void*) { return 0; }

}  // namespace

void EventQueue::post(SessionEvent event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    ready_.notify_one();
}

void EventQueue::printForever() {
    for (;;) {
        SessionEvent event;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !events_.empty(); });
            event = std::move(events_.front());
            events_.pop_front();
        }
        std::string line;
        switch (event.variant) {
        case SessionEvent::Variant::open: line = "event session-open " + std::to_string(event.session) + " " + event.grantId + "\n"; break;
        case SessionEvent::Variant::kind:
            line = "event session-kind " + std::to_string(event.session) + " " + kindWord(event.kind) + "\n";
            break;
        case SessionEvent::Variant::close: line = "event session-close " + std::to_string(event.session) + "\n"; break;
        }
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

struct CommandStarter::Job {
    const std::function<std::unique_ptr<ChildProcess>()>* spawn = nullptr;
    std::unique_ptr<ChildProcess> child;
    std::exception_ptr failure;
    bool done = false;
};

CommandStarter::CommandStarter() {
    // Lives until the process ends, like the server's other threads.
    std::thread([this] { serveForever(); }).detach();
}

void CommandStarter::serveForever() {
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !jobs_.empty(); });
            job = jobs_.front();
            jobs_.pop_front();
        }
        std::unique_ptr<ChildProcess> child;
        std::exception_ptr failure;
        try {
            child = (*job->spawn)();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            job->child = std::move(child);
            job->failure = failure;
            job->done = true;
        }
        changed_.notify_all();
    }
}

std::unique_ptr<ChildProcess> CommandStarter::start(const std::function<std::unique_ptr<ChildProcess>()>& spawn) {
    Job job;
    job.spawn = &spawn;
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    changed_.notify_all();
    changed_.wait(lock, [&] { return job.done; });
    if (job.failure) std::rethrow_exception(job.failure);
    return std::move(job.child);
}

std::unique_ptr<ChildProcess> RunningChildren::start(const std::function<std::unique_ptr<ChildProcess>()>& spawn) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<ChildProcess> child = starter_.start(spawn);
    children_.push_back(child.get());
    return child;
}

void RunningChildren::end(std::unique_ptr<ChildProcess> child) {
    std::lock_guard lock(mutex_);
    std::erase(children_, child.get());
    child.reset();
}

void RunningChildren::killAll() {
    std::lock_guard lock(mutex_);
    for (ChildProcess* child : children_) child->kill();
}

void RunningChildren::reapOrphans() {
    std::lock_guard lock(mutex_);
    ProcessDescendants::reapEndedExcept([&](pid_t pid) {
        return std::any_of(children_.begin(), children_.end(), [pid](const ChildProcess* child) { return child->pid() == pid; });
    });
}

Connection::~Connection() {
    for (auto& channel : channels_) {
        if (channel->command) dropCommand(*channel);
    }
    if (event_ != nullptr) {
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    for (auto& channel : channels_) ssh_channel_free(channel->channel);
    channels_.clear();
    ssh_disconnect(session_);
    ssh_free(session_);
    if (sessionNumber_) shared_.events.post({SessionEvent::Variant::close, *sessionNumber_, {}, SessionKind::command});
}

int Connection::refuse(Clock::time_point arrived) {
    touch();
    std::this_thread::sleep_until(arrived + refusalDelay);
    ++refusals_;
    return SSH_AUTH_DENIED;
}

int Connection::checkPublicKey(ssh_key key, char state) {
    const auto arrived = Clock::now();
    touch();
    // An offered key is acceptable; only the signed attempt is checked against the list.
    if (state == SSH_PUBLICKEY_STATE_NONE) return SSH_AUTH_SUCCESS;
    if (state != SSH_PUBLICKEY_STATE_VALID) return refuse(arrived);
    char* encoded = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &encoded) != SSH_OK || encoded == nullptr) return refuse(arrived);
    const std::string offered(encoded);
    ssh_string_free_char(encoded);
    for (const AuthorizedKey& admitted : shared_.keys) {
        if (admitted.key != offered) continue;
        grantId_ = admitted.id;
        if (!sessionNumber_) {
            sessionNumber_ = shared_.sessionCounter.fetch_add(1) + 1;
            shared_.events.post({SessionEvent::Variant::open, *sessionNumber_, *grantId_, SessionKind::command});
        }
        return SSH_AUTH_SUCCESS;
    }
    return refuse(arrived);
}

ssh_channel Connection::openSessionChannel() {
    touch();
    if (!sessionNumber_) return nullptr;
    auto channel = std::make_unique<Channel>();
    channel->connection = this;
    channel->channel = ssh_channel_new(session_);
    if (channel->channel == nullptr) return nullptr;
    ssh_channel_callbacks_struct& callbacks = channel->callbacks;
    callbacks.userdata = channel.get();
    callbacks.channel_data_function = onData;
    callbacks.channel_eof_function = onEof;
    callbacks.channel_close_function = onClose;
    callbacks.channel_exec_request_function = onExec;
    callbacks.channel_subsystem_request_function = onSubsystem;
    callbacks.channel_write_wontblock_function = onWritable;
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(channel->channel, &callbacks);
    ssh_channel result = channel->channel;
    channels_.push_back(std::move(channel));
    return result;
}

void Connection::postKind(SessionKind kind) {
    if (sessionNumber_) shared_.events.post({SessionEvent::Variant::kind, *sessionNumber_, {}, kind});
}

void Connection::refuseSubsystem(Channel& channel, const std::string& text, std::uint32_t status) {
    // The text goes out ahead of the failure answer: a client gives up the channel as soon as it
    // reads that answer, and would never show a text that came after it.
    ssh_channel_write_stderr(channel.channel, text.data(), static_cast<std::uint32_t>(text.size()));
    channel.pendingReply = Channel::Reply{std::string(), false, status};
}

int Connection::startChild(Channel& channel, const std::string& program, std::vector<std::string> arguments, SessionKind kind,
                           const std::string& failureText, int failureAnswer) {
    std::unique_ptr<ChildProcess> child;
    try {
        child = shared_.children.start([&] { return spawnWithCleanEnvironment(program, std::move(arguments)); });
    } catch (const std::exception& error) {
        const std::string text = failureText + error.what() + "\r\n";
        if (failureAnswer == 0)
            channel.pendingReply = Channel::Reply{text, false, 127};
        else
            refuseSubsystem(channel, text, 127);
        return failureAnswer;
    }
    postKind(kind);
    auto command = std::make_unique<CommandSession>();
    command->child = std::move(child);
    channel.command = std::move(command);
    return 0;
}

int Connection::exec(Channel& channel, const char* commandText) {
    touch();
    if (channel.taken || channel.remoteClosed) return -1;
    channel.taken = true;
    const std::string command = repairedUTF8(commandText);
    // The request is granted even when /bin/sh cannot start: the client then reads why.
    return startChild(channel, "/bin/sh", {"-c", command}, SessionKind::command, "vantle: could not run command: ", 0);
}

int Connection::subsystem(Channel& channel, const char* nameText) {
    touch();
    if (channel.taken || channel.remoteClosed) return -1;
    channel.taken = true;
    const std::string name(nameText);
    if (name != "sftp") {
        refuseSubsystem(channel, "vantle: unsupported subsystem " + name + "\r\n", 1);
        return -1;
    }
    if (!shared_.sftpServer) {
        refuseSubsystem(channel, "vantle: this peer has no sftp-server; file transfer is unavailable\r\n", 1);
        return -1;
    }
    return startChild(channel, *shared_.sftpServer, {}, SessionKind::fileTransfer, "vantle: could not start sftp-server: ", -1);
}

void Connection::shellRequested(ssh_channel handle) {
    touch();
    postKind(SessionKind::interactive);
    for (auto& channel : channels_) {
        if (channel->channel != handle) continue;
        if (!channel->taken && !channel->remoteClosed && !channel->pendingReply && !channel->ended)
            channel->pendingReply = Channel::Reply{shellText, true, 1};
    }
}

int Connection::data(Channel& channel, const void* bytes, std::uint32_t length, int isStderr) {
    touch();
    if (isStderr || !channel.command) return static_cast<int>(length);
    CommandSession& command = *channel.command;
    if (command.inputClosed) return static_cast<int>(length);
    // What cannot be written now stays in the channel's buffer, where it holds the window shut,
    // so a client cannot make this process hold more than the pipe and one chunk.
    if (!command.pendingInput.empty() || command.libsshHoldsInput) {
        command.libsshHoldsInput = true;
        return 0;
    }
    ssize_t written = Descriptors::writeOnce(command.child->standardInput(), bytes, length);
    if (written < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            closeInput(command);
            return static_cast<int>(length);
        }
        written = 0;
    }
    if (static_cast<std::uint32_t>(written) < length) command.libsshHoldsInput = true;
    return static_cast<int>(written);
}

void Connection::endOfInput(Channel& channel) {
    touch();
    if (channel.command) channel.command->inputEndPending = true;
}

void Connection::closed(Channel& channel) {
    touch();
    channel.remoteClosed = true;
}

void Connection::closeInput(CommandSession& command) {
    if (command.inputClosed) return;
    command.inputClosed = true;
    command.pendingInput.clear();
    if (command.inputRegistered) {
        ssh_event_remove_fd(event_, command.child->standardInput());
        command.inputRegistered = false;
    }
    command.child->closeStandardInput();
}

void Connection::setRegistered(int fd, bool wanted, bool& registered, short events) {
    if (fd < 0 || wanted == registered) return;
    if (wanted) {
        if (ssh_event_add_fd(event_, fd, events, onDescriptor, nullptr) == SSH_OK) registered = true;
    } else {
        ssh_event_remove_fd(event_, fd);
        registered = false;
    }
}

void Connection::pump(Channel& channel, OutputStream& stream, int fd) {
    if (stream.done) return;
    std::uint8_t buffer[outputBufferSize];
    for (int round = 0; round < 16; ++round) {
        const std::uint32_t window = ssh_channel_window_size(channel.channel);
        if (window == 0) break;
        // Never more from the child than the channel can take now: the rest waits in the pipe,
        // and the child waits while the pipe is full.
        const std::size_t want = std::min<std::size_t>(window, stream.bufferSize);
        const ssize_t got = Descriptors::readSome(fd, buffer, want);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            stream.failure = std::strerror(errno);
            stream.done = true;
            break;
        }
        if (got == 0) {
            stream.done = true;
            break;
        }
        const int sent = stream.isError ? ssh_channel_write_stderr(channel.channel, buffer, static_cast<std::uint32_t>(got))
                                        : ssh_channel_write(channel.channel, buffer, static_cast<std::uint32_t>(got));
        if (sent != got) {
            stream.failure = ssh_get_error(session_);
            stream.done = true;
            break;
        }
        touch();
    }
    const bool wanted = !stream.done && ssh_channel_window_size(channel.channel) > 0;
    setRegistered(fd, wanted, stream.registered, ServerProcess::readableEvent);
    if (stream.done) {
        setRegistered(fd, false, stream.registered, 0);
        if (stream.isError)
            channel.command->child->closeStandardError();
        else
            channel.command->child->closeStandardOutput();
    }
}

void Connection::feedInput(Channel& channel) {
    CommandSession& command = *channel.command;
    if (command.inputClosed) return;
    const int fd = command.child->standardInput();
    for (;;) {
        if (command.pendingInput.empty() && command.libsshHoldsInput) {
            std::uint8_t buffer[inputChunk];
            const int got = ssh_channel_read_nonblocking(channel.channel, buffer, sizeof buffer, 0);
            if (got > 0)
                command.pendingInput.assign(buffer, buffer + got);
            else
                command.libsshHoldsInput = false;
        }
        if (command.pendingInput.empty()) break;
        const ssize_t written = Descriptors::writeOnce(fd, command.pendingInput.data(), command.pendingInput.size());
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (written <= 0) {
            closeInput(command);
            return;
        }
        command.pendingInput.erase(command.pendingInput.begin(), command.pendingInput.begin() + written);
    }
    if (command.pendingInput.empty() && !command.libsshHoldsInput && command.inputEndPending) {
        closeInput(command);
        return;
    }
    setRegistered(fd, !command.pendingInput.empty(), command.inputRegistered, ServerProcess::writableEvent);
}

void Connection::dropCommand(Channel& channel) {
    CommandSession& command = *channel.command;
    setRegistered(command.child->standardOutput(), false, command.output.registered, 0);
    setRegistered(command.child->standardError(), false, command.error.registered, 0);
    setRegistered(command.child->standardInput(), false, command.inputRegistered, 0);
    setRegistered(command.child->processDescriptor(), false, command.processRegistered, 0);
    // The child handle kills (SIGKILL, its own process only) and reaps a child still running.
    shared_.children.end(std::move(command.child));
    channel.command.reset();
}

void Connection::finishCommand(Channel& channel) {
    CommandSession& command = *channel.command;
    closeInput(command);
    std::uint32_t status = 1;
    std::string message;
    if (command.output.failure) {
        status = 1000;
        message = "vantle: the command ran, but its output could not be delivered in full (" + *command.output.failure +
                  "). Treat this transfer as incomplete.\r\n";
    } else if (command.error.failure) {
        status = 1000;
        message = "vantle: the command ran, but its error output could not be delivered in full (" + *command.error.failure +
                  "). Treat this transfer as incomplete.\r\n";
    } else if (command.waitFailure) {
        status = 1000;
        message =
            "vantle: could not determine the command's exit status (" + *command.waitFailure + "). Treat this transfer as incomplete.\r\n";
    } else if (command.status->exited) {
        status = static_cast<std::uint32_t>(command.status->code);
    } else if (command.status->signal > 0) {
        status = 128 + static_cast<std::uint32_t>(command.status->signal);
    }
    dropCommand(channel);
    if (!message.empty()) ssh_channel_write_stderr(channel.channel, message.data(), static_cast<std::uint32_t>(message.size()));
    ssh_channel_request_send_exit_status(channel.channel, static_cast<int>(status));
    ssh_channel_send_eof(channel.channel);
    ssh_channel_close(channel.channel);
    channel.ended = true;
}

void Connection::serviceCommand(Channel& channel) {
    CommandSession& command = *channel.command;
    if (channel.remoteClosed) {
        // The client closed the channel while the child ran: kill it, and send nothing more.
        dropCommand(channel);
        return;
    }
    pump(channel, command.output, command.child->standardOutput());
    pump(channel, command.error, command.child->standardError());
    feedInput(channel);
    if (!command.status && !command.waitFailure && !command.child->isRunning()) {
        setRegistered(command.child->processDescriptor(), false, command.processRegistered, 0);
        try {
            command.status = command.child->wait();
        } catch (const std::exception& error) {
            command.waitFailure = error.what();
        }
    }
    if (!command.status && !command.waitFailure)
        setRegistered(command.child->processDescriptor(), true, command.processRegistered, ServerProcess::readableEvent);
    if ((command.status || command.waitFailure) && command.output.done && command.error.done) finishCommand(channel);
}

void Connection::service() {
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        Channel& channel = *channels_[i];
        if (channel.pendingReply && !channel.ended) {
            const Channel::Reply reply = *channel.pendingReply;
            channel.pendingReply.reset();
            if (!channel.remoteClosed) {
                if (reply.text.empty()) {
                } else if (reply.ordinaryData)
                    ssh_channel_write(channel.channel, reply.text.data(), static_cast<std::uint32_t>(reply.text.size()));
                else
                    ssh_channel_write_stderr(channel.channel, reply.text.data(), static_cast<std::uint32_t>(reply.text.size()));
                ssh_channel_request_send_exit_status(channel.channel, static_cast<int>(reply.status));
                ssh_channel_send_eof(channel.channel);
                ssh_channel_close(channel.channel);
            }
            channel.ended = true;
        }
        if (channel.command) serviceCommand(channel);
    }
    // Channels the client has closed and nothing serves any more are let go.
    for (std::size_t i = 0; i < channels_.size();) {
        Channel& channel = *channels_[i];
        if (channel.remoteClosed && !channel.command) {
            ssh_channel_free(channel.channel);
            channels_.erase(channels_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void Connection::run() {
    const long timeoutSeconds = std::chrono::duration_cast<std::chrono::seconds>(inactivityLimit).count();
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
    ssh_options_set(session_, SSH_OPTIONS_COMPRESSION_C_S, "none,zlib,zlib@openssh.com");
    ssh_options_set(session_, SSH_OPTIONS_COMPRESSION_S_C, "none,zlib,zlib@openssh.com");
    const std::uint64_t rekeyBytes = shared_.rekeyBytes.value_or(std::uint64_t{1} << 30);
    ssh_options_set(session_, SSH_OPTIONS_REKEY_DATA, &rekeyBytes);
    const std::uint32_t rekeySeconds = 3600;
    ssh_options_set(session_, SSH_OPTIONS_REKEY_TIME, &rekeySeconds);

    serverCallbacks_.userdata = this;
    serverCallbacks_.auth_none_function = onNone;
    serverCallbacks_.auth_password_function = onPassword;
    serverCallbacks_.auth_pubkey_function = onPublicKey;
    serverCallbacks_.channel_open_request_session_function = onOpenSession;
    ssh_callbacks_init(&serverCallbacks_);
    ssh_set_server_callbacks(session_, &serverCallbacks_);
    ssh_set_message_callback(session_, onOtherMessage, this);

    if (ssh_handle_key_exchange(session_) != SSH_OK) {
        logLine(std::string("vt-assist: session could not start: ") + ssh_get_error(session_));
        return;
    }
    // Only public-key login is offered: a client told of password or keyboard-interactive login
    // would ask the helper for a password of this account that can never succeed here.
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PUBLICKEY);
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK) {
        logLine("vt-assist: session ended with error: could not watch the connection");
        return;
    }
    touch();
    for (;;) {
        const int rc = ssh_event_dopoll(event_, 60 * 1000);
        if (rc == SSH_ERROR) {
            if ((ssh_get_status(session_) & SSH_CLOSED_ERROR) != 0)
                logLine(std::string("vt-assist: session ended with error: ") + ssh_get_error(session_));
            break;
        }
        service();
        if (!ssh_is_connected(session_)) break;
        if (refusals_ >= maximumRefusals) break;
        if (Clock::now() - lastActivity_ >= inactivityLimit) break;
    }
}

void serveConnection(SharedState& shared, ssh_session session) {
    // Before libssh reads the first byte of the peer's: whatever that parsing could be made to do,
    // this thread can only speak on its socket and its commands' pipes.
    try {
        Sandbox::apply(Sandbox::Profile::assistServer);
    } catch (const std::exception& error) {
        logLine(std::string("vt-assist: session could not start: could not confine the connection: ") + error.what());
        ssh_free(session);
        return;
    }
    Connection connection(shared, session);
    connection.run();
}

}  // namespace vantle::assistd
