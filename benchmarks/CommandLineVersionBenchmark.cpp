// What `vantle --version` costs as a whole process (spawn, load, answer, exit, wait), next to the
// cheapest program there is, /bin/true, measured the same way in the same run. The version query
// must stay cheap: agents call it to find the tool.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// <build>/benchmarks/<this> -> <build>/Vantle.app/Contents/MacOS/vantle
std::string toolPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "Vantle.app/Contents/MacOS/vantle").string();
}

void spawnAndWait(benchmark::State& state, const std::string& program, const char* argument) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ) != 0) {
            state.SkipWithError("the program could not be started");
            break;
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program did not exit 0");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_BinTrue(benchmark::State& state) { spawnAndWait(state, "/bin/true", nullptr); }
void BM_VantleVersion(benchmark::State& state) { spawnAndWait(state, toolPath(), "--version"); }

BENCHMARK(BM_BinTrue)->MinTime(2.0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VantleVersion)->MinTime(2.0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console output, plus the ratio of the two in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto base = times_.find("BM_BinTrue/min_time:2.000/real_time");
        auto tool = times_.find("BM_VantleVersion/min_time:2.000/real_time");
        if (base != times_.end() && tool != times_.end() && base->second > 0)
            std::printf("vantle --version / /bin/true = %.2fx (goal: under 2x)\n", tool->second / base->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
