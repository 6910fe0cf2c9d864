#pragma once

// A software TPM 2.0 of one test: swtpm on a private Unix socket (and its control socket beside
// it) over a fresh state folder, started when the fixture is made and stopped, by its own process
// id, when it goes. tcti() is what tpm2-tss (and tpm2-tools' -T) take to reach it; the test build
// points the product at it through TestHooks::setTpmTctiOverride. available() is false when swtpm
// is not installed (scripts/install-deps installs it).

#include "support/TemporaryFolder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantle::testing {

class SoftwareTPM {
public:
    static constexpr const char* program = "/usr/bin/swtpm";
    static bool available() { return ::access(program, X_OK) == 0; }

    SoftwareTPM() : folder_("vt-swtpm", "/tmp") {
        std::filesystem::create_directory(state());
        const std::string server = "type=unixio,path=" + socket().string();
        const std::string control = "type=unixio,path=" + socket().string() + ".ctrl";
        const std::string stateDir = "dir=" + state().string();
        std::vector<std::string> words = {program,
                                          "socket",
                                          "--tpm2",
                                          "--server",
                                          server,
                                          "--ctrl",
                                          control,
                                          "--tpmstate",
                                          stateDir,
                                          "--flags",
                                          "not-need-init,startup-clear"};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program, nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("swtpm did not start");
        // Ready when its control socket takes a connection; it may take long on a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!accepts(socket().string() + ".ctrl") || !accepts(socket().string())) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("swtpm ended before it served its socket");
            }
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("swtpm did not serve its socket");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SoftwareTPM() { stop(); }
    SoftwareTPM(const SoftwareTPM&) = delete;
    SoftwareTPM& operator=(const SoftwareTPM&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    std::filesystem::path socket() const { return folder_.path() / "tpm"; }
    std::filesystem::path state() const { return folder_.path() / "state"; }
    std::string tcti() const { return "swtpm:path=" + socket().string(); }

private:
    static bool accepts(const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected;
    }

    TemporaryFolder folder_;
    pid_t pid_ = -1;
};

}  // namespace vantle::testing
