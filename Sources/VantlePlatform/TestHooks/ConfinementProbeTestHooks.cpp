#include "VantlePlatform/TestHooks/TestHooks.h"

#ifdef VANTLE_TEST_HOOKS

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace vantle::TestHooks {

namespace {

void reportProbe(const std::string& what, int error) noexcept {
    const std::string line = what + " " + std::to_string(error) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// The variable's value, nothing when it is unset. Each hook below keeps what it read first, so
// that an environment scrub later in the run does not lose it.
std::optional<std::string> environmentValue(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> confinementProbeRequest() {
    static const std::optional<std::string> request = environmentValue("VANTLE_TEST_CONFINEMENT_PROBE");
    return request;
}

std::optional<std::string> phraseEntropyOverride() {
    static const std::optional<std::string> entropy = environmentValue("VANTLE_TEST_PHRASE_ENTROPY");
    return entropy;
}

void runConfinementProbe(const std::string& request) noexcept {
    try {
        std::size_t at = request.find('|');
        const int port = std::atoi(request.substr(0, at).c_str());
        {
            int error = 0;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                error = errno;
            } else {
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<std::uint16_t>(port));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) error = errno;
                ::close(fd);
            }
            reportProbe("tcp", error);
        }
        {
            char program[] = "/bin/true";
            char* arguments[] = {program, nullptr};
            int error = 0;
            // Tried in place, not in a child: the exec itself is what must be refused, and on
            // success the probe ends here, which the test reads as a missing line.
            if (::execve(program, arguments, environ) != 0) error = errno;
            reportProbe("exec", error);
        }
        while (at != std::string::npos) {
            const std::size_t next = request.find('|', at + 1);
            const std::string folder = request.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            at = next;
            const std::string path = folder + "/probe";
            int error = 0;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                error = errno;
            } else {
                if (::write(fd, "x", 1) != 1) error = errno;
                ::close(fd);
            }
            reportProbe("write " + folder, error);
        }
    } catch (...) {
        reportProbe("failed", -1);
    }
}

}  // namespace vantle::TestHooks

#endif
