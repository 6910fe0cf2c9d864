/*
 * Reads one hidden line from the controlling terminal. The terminal's settings are saved first,
 * then signal handlers go in, and only then is echo turned off; the way out undoes this in
 * reverse. A handler merely records its signal in a shared atomic, which ends the read loop, and
 * the signal is raised again after cleanup.
 */
#include "VantlePlatform/Files/TerminalEntry.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vantle::TerminalEntry {

namespace {

// The signals that would otherwise stop or end the process with echo still off.
constexpr std::array<int, 7> watchedSignals = {SIGALRM, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN};

// Zero means no signal; a later signal overwrites an earlier one, so one at most is raised again.
std::atomic<int> caughtSignal{0};

void noteSignal(int signal) { caughtSignal.store(signal); }

bool writeText(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace

std::optional<SecretBytes> readHidden(std::string_view prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (::isatty(fd) != 1) {
        ::close(fd);
        return std::nullopt;
    }
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return std::nullopt;
    }

    caughtSignal.store(0);
    std::array<struct sigaction, watchedSignals.size()> previous{};
    struct sigaction catching {};
    catching.sa_handler = noteSignal;
    sigemptyset(&catching.sa_mask);
    catching.sa_flags = 0;  // no SA_RESTART: the read returns at once
    for (std::size_t i = 0; i < watchedSignals.size(); ++i) ::sigaction(watchedSignals[i], &catching, &previous[i]);

    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // Line mode leaves erase keys to the terminal driver, so corrected characters never reach the
    // buffer.
    quiet.c_lflag |= ICANON;
    bool usable = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0 && writeText(fd, prompt);

    SecretBytes buffer(maximumBytes);
    std::size_t kept = 0;
    bool ended = false;
    while (usable && !ended && caughtSignal.load() == 0) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        // Back to the loop condition: a watched signal ends the loop there, any other interruption
        // reads again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The terminal went away or an end of file came before a line feed.
            if (got < 0) usable = false;
            // End of file keeps usable true, so the bytes typed before it are returned as the
            // line, even when there are none.
            ended = true;
            break;
        }
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        // With 4096, the last byte stored goes to index 4094, leaving kept at 4095.
        if (kept + 1 < maximumBytes) buffer[kept++] = static_cast<std::uint8_t>(c);
        c = 0;
    }

    ::tcsetattr(fd, TCSAFLUSH, &saved);
    (void)writeText(fd, "\n");
    ::close(fd);
    // Must precede the raise below, or noteSignal would swallow the signal again.
    for (std::size_t i = 0; i < watchedSignals.size(); ++i) ::sigaction(watchedSignals[i], &previous[i], nullptr);

    const int signal = caughtSignal.exchange(0);
    if (signal != 0) {
        buffer.wipe();
        ::raise(signal);
        return std::nullopt;
    }
    if (!usable || !ended) {
        buffer.wipe();
        return std::nullopt;
    }
    SecretBytes line(buffer.data(), kept);
    buffer.wipe();
    return line;
}

}  // namespace vantle::TerminalEntry
