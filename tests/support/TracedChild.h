#pragma once

// A piece of a test run in a child process under strace (root only): the order of its system
// calls as the kernel saw them, or a call of them made to fail, for rules that no result of the
// call shows (a file synced before it is named, a move that fails part way).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle::testing {

struct TracedRun {
    int exitCode = -1;  // the child's exit code, -1 when it did not exit
    std::string trace;  // what strace wrote of the traced calls
};

// Why a traced run cannot be made here; nothing when it can.
inline std::optional<std::string> tracingUnavailable() {
    if (::geteuid() != 0) return "needs root to trace a process";
    if (!std::filesystem::exists("/usr/bin/strace")) return "strace is not installed";
    return std::nullopt;
}

// Runs `body` in a forked child once strace (with `options`, such as "-e", "trace=fsync") is
// attached to it; nothing when strace could not attach.
inline std::optional<TracedRun> runTraced(const std::vector<std::string>& options, const std::function<int()>& body,
                                          const std::filesystem::path& traceFile) {
    int go[2];
    if (::pipe(go) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(125);
        ::_exit(body());
    }
    ::close(go[0]);
    std::vector<std::string> words = {"strace", "-qq", "-o", traceFile.string()};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"-p", std::to_string(child)});
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv("/usr/bin/strace", argv.data());
        ::_exit(127);
    }
    const auto traced = [child] {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) != 0;
        return false;
    };
    for (int wait = 0; tracer > 0 && wait < 1000 && !traced(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool attached = tracer > 0 && traced();
    if (!attached && tracer > 0) ::kill(tracer, SIGKILL);
    // A child whose tracer never came still runs to its end, so that it is not left behind.
    (void)::write(go[1], "g", 1);
    ::close(go[1]);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    if (tracer > 0) (void)::waitpid(tracer, nullptr, 0);
    if (!attached) return std::nullopt;
    TracedRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(traceFile);
    std::stringstream text;
    text << in.rdbuf();
    run.trace = text.str();
    return run;
}

}  // namespace vantle::testing
