#pragma once

// The parts of the assist server that every connection shares, and the one entry that serves a
// connection: authentication against the admitted keys, session channels, exec through
// /bin/sh -c, the sftp subsystem, the refused shell, and the command sessions that tie a child
// process to a channel. Each connection runs on its own thread with its own libssh event loop.

#include "VantleAssistServer/ServerConfig.h"

#include <libssh/server.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
class ChildProcess;
}

namespace vantle::assistd {

enum class SessionKind { command, fileTransfer, interactive };

struct SessionEvent {
    enum class Variant { open, kind, close };
    Variant variant = Variant::open;
    std::uint64_t session = 0;
    std::string grantId;
    SessionKind kind = SessionKind::command;
};

// Many connections post, one printer writes the lines; posting never waits.
class EventQueue {
public:
    void post(SessionEvent event);
    // Writes the event lines to standard output for ever, one flush a line.
    [[noreturn]] void printForever();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SessionEvent> events_;
};

// Starts the commands of every connection on one thread of its own, made when the server starts
// and never confined. A connection's thread is confined from its first byte on, and a program
// started from a confined thread would inherit its filter: the person's commands run as the
// person's own, the parsing of a stranger's packets does not.
class CommandStarter {
public:
    CommandStarter();
    // Runs `spawn` on the starter's thread and hands back what it returned or threw.
    std::unique_ptr<ChildProcess> start(const std::function<std::unique_ptr<ChildProcess>()>& spawn);

private:
    struct Job;
    [[noreturn]] void serveForever();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job*> jobs_;
};

// The children of every command session still running, so that the end of the process can kill
// them first: the server stops without unwinding the connection threads. They are started and
// let go under the same lock that the reaping of orphans takes, so that the reaper never takes
// the exit status of a child that its session waits for.
class RunningChildren {
public:
    std::unique_ptr<ChildProcess> start(const std::function<std::unique_ptr<ChildProcess>()>& spawn);
    // Kills (when still running) and reaps the child, and forgets it.
    void end(std::unique_ptr<ChildProcess> child);
    void killAll();
    // Reaps the processes that ended after their parent had left them to this process.
    void reapOrphans();

private:
    std::mutex mutex_;
    std::vector<ChildProcess*> children_;
    CommandStarter starter_;
};

struct SharedState {
    std::vector<AuthorizedKey> keys;
    std::optional<std::string> sftpServer;
    std::atomic<std::uint64_t> sessionCounter{0};
    EventQueue events;
    RunningChildren children;
    std::optional<std::uint64_t> rekeyBytes;
};

// Serves one connection that libssh has accepted from `bind` on `session` until it ends, on the
// calling thread, which it confines first for good (the connection is dropped when it cannot
// be). Owns and frees the session.
void serveConnection(SharedState& shared, ssh_session session);

}  // namespace vantle::assistd
