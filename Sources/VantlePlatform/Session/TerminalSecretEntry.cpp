#include "VantlePlatform/Session/TerminalSecretEntry.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantle::TerminalSecretEntry {

namespace {

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace

std::optional<SecretBytes> read(std::string_view prompt) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return std::nullopt;
    termios saved{};
    if (::tcgetattr(tty, &saved) != 0) {
        ::close(tty);
        return std::nullopt;
    }

    // The signals that would end or stop the process with echo still off wait until the
    // terminal is put back.
    sigset_t held, previous;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGHUP}) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);

    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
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
    ::close(tty);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

}  // namespace vantle::TerminalSecretEntry
