// A Qt platform plugin of the user's own, as an agent would plant it: the isolation tests put it in
// a folder of the user's and ask the installed app to load it. When the loader maps it, its
// constructor writes <HOME>/platform-plugin-marker with the process's effective group and what
// it could list of the protected state root, so the test sees whether the plugin ever ran in the
// app and with which group.

#include <QObject>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void leaveMarker() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return;
    std::string report = "egid " + std::to_string(::getegid()) + "\n";
    if (const char* state = std::getenv("VANTLE_TEST_STATE_ROOT"); state != nullptr) {
        if (DIR* folder = ::opendir(state)) {
            while (const dirent* entry = ::readdir(folder)) report += std::string("state ") + entry->d_name + "\n";
            ::closedir(folder);
        } else {
            report += "state unreadable\n";
        }
    }
    const std::string marker = std::string(home) + "/platform-plugin-marker";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    if (::write(fd, report.data(), report.size()) < 0) {
        // Nothing to report from inside the loader; the missing marker says it.
    }
    ::close(fd);
}

}  // namespace

// The platform plugin's identity as Qt's plugin loader reads it, so that -platform finds it by
// its key. It creates no platform: its constructor above is all it does.
class VantleMarkerPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "PlatformPluginMarker.json")
};

#include "PlatformPluginMarker.moc"
