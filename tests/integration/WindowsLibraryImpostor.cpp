// A library the windows-library tests plant in a bundle copy in the windows library's place. When
// the loader maps it, its constructor leaves a marker in the run's home folder (the HOME the app
// rebuilt its environment with), so a test sees whether any of it ran. Its GUI entry ends the run
// with a status of its own.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void leaveMarker() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return;
    const std::string marker = std::string(home) + "/windows-impostor-loaded";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    constexpr char line[] = "loaded\n";
    if (::write(fd, line, sizeof line - 1) < 0) {
        // Nothing to report from inside the loader; the missing marker says it.
    }
    ::close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vantle_windows_main(int, char**) { return 42; }

extern "C" __attribute__((visibility("default"))) void vantle_windows_install_lane_prompt() {}
