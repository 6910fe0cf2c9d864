#include "VantlePlatform/Session/TerminalSecretEntry.h"

#include "VantlePlatform/Files/FileDescriptor.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vantle::TerminalSecretEntry {

namespace {

// The signals that would end or stop the process while echo is off. Their handler puts the
// terminal back, then delivers the signal as it would have been delivered (by the disposition in
// force before the read), as readpassphrase does.
constexpr int watchedSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGHUP};
constexpr std::size_t watchedCount = sizeof watchedSignals / sizeof watchedSignals[0];

// One read at a time in a process; the handler reads these, so they are set before it is armed.
std::mutex entryLock;
volatile sig_atomic_t terminalDescriptor = -1;
termios savedSettings{};
termios quietSettings{};
struct sigaction previousActions[watchedCount];
struct sigaction restoringAction {};

void restoreAndDeliver(int signal) {
    const int saved = errno;
    if (terminalDescriptor >= 0) ::tcsetattr(terminalDescriptor, TCSAFLUSH, &savedSettings);
    std::size_t index = 0;
    while (index < watchedCount && watchedSignals[index] != signal) ++index;
    if (index < watchedCount) ::sigaction(signal, &previousActions[index], nullptr);
    // The handler runs with the signal blocked: unblocked, the raise takes its course at once.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Still here: the signal stopped the process and it was continued, or it is handled. The read
    // goes on with echo off again.
    if (index < watchedCount) ::sigaction(signal, &restoringAction, nullptr);
    if (terminalDescriptor >= 0) ::tcsetattr(terminalDescriptor, TCSAFLUSH, &quietSettings);
    errno = saved;
}

bool writeAll(int fd, std::string_view text) { return Descriptors::writeAll(fd, text.data(), text.size()) == 0; }

}  // namespace

std::optional<SecretBytes> read(std::string_view prompt) {
    std::lock_guard guard(entryLock);
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return std::nullopt;
    termios saved{};
    if (::tcgetattr(tty, &saved) != 0) {
        ::close(tty);
        return std::nullopt;
    }
    savedSettings = saved;
    terminalDescriptor = tty;
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
    quietSettings = quiet;
    restoringAction = {};
    restoringAction.sa_handler = restoreAndDeliver;
    sigemptyset(&restoringAction.sa_mask);
    for (std::size_t i = 0; i < watchedCount; ++i) {
        ::sigaction(watchedSignals[i], nullptr, &previousActions[i]);
        // A signal the process ignores stays ignored.
        if (previousActions[i].sa_handler != SIG_IGN) ::sigaction(watchedSignals[i], &restoringAction, nullptr);
    }

    std::optional<SecretBytes> result;
    if (::tcsetattr(tty, TCSAFLUSH, &quiet) == 0 && writeAll(tty, prompt)) {
        SecretBytes buffer(maximumBytes + 1);
        std::size_t length = 0;
        bool ended = false;
        bool failed = false;
        while (!ended) {
            unsigned char byte = 0;
            const ssize_t got = ::read(tty, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failed = true;
                break;
            }
            if (got == 0 || byte == '\n' || byte == '\r') {
                ended = true;
                break;
            }
            if (length < maximumBytes) buffer.data()[length++] = byte;
            byte = 0;
        }
        if (!failed) result = SecretBytes(buffer.data(), length);
        buffer.wipe();
        (void)writeAll(tty, "\n");
    }
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    for (std::size_t i = 0; i < watchedCount; ++i) ::sigaction(watchedSignals[i], &previousActions[i], nullptr);
    terminalDescriptor = -1;
    ::close(tty);
    return result;
}

}  // namespace vantle::TerminalSecretEntry
