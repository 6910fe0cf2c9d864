// A library that the isolation tests ask the loader to preload (LD_PRELOAD) or to load as an
// auditor (LD_AUDIT). When the loader maps it, it appends a line to the file that
// VANTLE_PRELOAD_MARKER_FILE names, so the test sees whether the loader honoured the request.

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMarker() {
    const char* marker = std::getenv("VANTLE_PRELOAD_MARKER_FILE");
    if (marker == nullptr || marker[0] != '/') return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    constexpr char line[] = "loaded\n";
    if (::write(fd, line, sizeof line - 1) < 0) {
        // Nothing to report from inside the loader; the missing marker says it.
    }
    ::close(fd);
}

}  // namespace

// The auditing interface's handshake: without it the loader unloads an auditor at once.
extern "C" unsigned int la_version(unsigned int) { return LAV_CURRENT; }
