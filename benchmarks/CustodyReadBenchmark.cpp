// One custody read through the real broker (checks of the broker file, launch, two running-code
// checks, the broker's own launch checks, the channel handshake, one sealed request and answer,
// the item store), beside a plain spawn of /bin/true through the same spawn helper and a start of
// the broker that is given no request.
//
// The broker serves only the installed, signed main executable, so in the test build this
// program first makes a signed copy of the staged bundle (below the build folder) whose main
// executable is this program, and runs the measurements from there with the copy standing in
// for the installed app. Counters p50_ms and p95_ms are per-operation percentiles; child_cpu_ms
// and child_faults are the CPU time (user and system) and the page faults of the child processes
// per operation (the broker's own start, work and exit; the CPU column is this process's side).

#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Net/ProtectedGroup.h"

#include <benchmark/benchmark.h>

#include <grp.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vantle;

constexpr const char* benchService = "brassfield.vantle.benchmark";

void reportPercentiles(benchmark::State& state, std::vector<double>& milliseconds) {
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    auto at = [&](double p) { return milliseconds[std::min(milliseconds.size() - 1, static_cast<std::size_t>(p * milliseconds.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
}

// The CPU time, in milliseconds, and the page faults of every reaped child of this process so far.
struct ChildUsage {
    double cpuMilliseconds = 0;
    double faults = 0;
};

ChildUsage childUsage() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto milliseconds = [](const struct timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime), static_cast<double>(usage.ru_minflt + usage.ru_majflt)};
}

void reportChildUsage(benchmark::State& state, const ChildUsage& start) {
    if (state.iterations() == 0) return;
    const ChildUsage end = childUsage();
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["child_cpu_ms"] = (end.cpuMilliseconds - start.cpuMilliseconds) / iterations;
    state.counters["child_faults"] = (end.faults - start.faults) / iterations;
}

void BM_SpawnTrue(benchmark::State& state) {
    std::vector<double> samples;
    const ChildUsage children = childUsage();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ChildProcessOptions options;
        options.executable = "/bin/true";
        options.environment = {"PATH=/usr/bin:/bin"};
        options.workingDirectory = "/";
        auto child = ChildProcess::spawn(options);
        benchmark::DoNotOptimize(child.wait());
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, samples);
    reportChildUsage(state, children);
}

std::unique_ptr<CustodyBrokerValueStore> store;

void BM_CustodyRead(benchmark::State& state) {
    if (!store) {
        state.SkipWithError("the custody read runs only from the signed bundle copy of the test build");
        return;
    }
    std::vector<double> samples;
    const ChildUsage children = childUsage();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto value = store->read(benchService, "record");
        if (!value) state.SkipWithError("the benchmark record is missing");
        benchmark::DoNotOptimize(value);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, samples);
    reportChildUsage(state, children);
}

// The floor of a custody read's broker: the same broker started the same way, given no request, so
// that it starts, makes its launch checks, finds its channel closed and ends.
fs::path brokerPath;

void BM_BrokerStartWithoutRequest(benchmark::State& state) {
    if (brokerPath.empty()) {
        state.SkipWithError("the broker start runs only from the signed bundle copy of the test build");
        return;
    }
    // Opened and started as the app starts it: by descriptor, with the protected group kept.
    const FileDescriptor broker = ProtectedGroup::openInstalledFileForReading(brokerPath);
    std::vector<double> samples;
    const ChildUsage children = childUsage();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ChildProcessOptions options;
        options.executable = brokerPath;
        options.executableDescriptor = broker.get();
        options.argumentZero = brokerPath.string();
        options.environment = {"PATH=/usr/bin:/bin"};
        options.workingDirectory = "/";
        options.standardInput = ChildStream::null();
        options.standardError = ChildStream::null();
        options.startsUndumpable = true;
        auto child = ChildProcess::spawn(options);
        benchmark::DoNotOptimize(child.wait());
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, samples);
    reportChildUsage(state, children);
}

BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BrokerStartWithoutRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CustodyRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#if defined(VANTLE_TEST_HOOKS)
fs::path selfExecutable() { return fs::read_symlink("/proc/self/exe"); }

// The name of this process's effective group: the benchmark's stand-in for the protected group.
std::string effectiveGroupName() {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(::getegid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        throw std::runtime_error("the effective group has no name");
    return found->gr_name;
}

// Makes the signed copy, runs this program from it with the copy as the installed app and a
// fresh home, and removes both afterwards.
int runFromBundleCopy(int argc, char** argv) {
    const fs::path build = selfExecutable().parent_path().parent_path();
    const fs::path scratchRoot = build / "benchmarks" / "custody-scratch";
    fs::create_directories(scratchRoot);
    std::string pattern = (scratchRoot / "run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path scratch = fs::canonical(pattern);
    ::chmod(scratch.c_str(), 0755);
    const fs::path bundle = scratch / "Vantle.app";
    const fs::path home = scratch / "home";
    // The stores of secrets need a protected state root: a private folder, with this process's
    // own group standing in for the protected group.
    const fs::path state = scratch / "state";
    int status = 1;
    try {
        fs::copy(build / "Vantle.app", bundle, fs::copy_options::recursive);
        fs::remove(bundle / "Contents/MacOS/Vantle");
        fs::copy_file(selfExecutable(), bundle / "Contents/MacOS/Vantle");
        fs::create_directories(home);
        fs::create_directory(state);
        fs::permissions(state, fs::perms::owner_all, fs::perm_options::replace);

        ChildProcessOptions sign;
        sign.executable = build / "tools" / "vt-sign-bundle";
        sign.arguments = {"--identity", (build / "signing").string(), "--bundle", bundle.string()};
        sign.environment = {"PATH=/usr/bin:/bin"};
        auto signedResult = ChildProcess::run(sign, {}, std::chrono::seconds(120));
        if (!signedResult.status.exited || signedResult.status.code != 0) throw std::runtime_error("vt-sign-bundle failed");

        ChildProcessOptions run;
        run.executable = bundle / "Contents/MacOS/Vantle";
        run.arguments.assign(argv + 1, argv + argc);
        run.environment = {"PATH=/usr/bin:/bin", "VANTLE_TEST_HOME=" + home.string(), "VANTLE_TEST_INSTALLED_APP=" + bundle.string(),
                           "VANTLE_TEST_STATE_ROOT=" + state.string(), "VANTLE_TEST_GROUP=" + effectiveGroupName()};
        run.standardOutput = ChildStream::inherit();
        run.standardError = ChildStream::inherit();
        auto child = ChildProcess::spawn(run);
        const auto finished = child.wait();
        status = finished.exited ? finished.code : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "CustodyReadBenchmark: %s\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(VANTLE_TEST_HOOKS)
    const fs::path self = selfExecutable();
    if (!self.string().ends_with("/Contents/MacOS/Vantle")) return runFromBundleCopy(argc, argv);
    // The app stand-in: it checks the broker against the bundle's signing policy as the app does,
    // then writes one record to read, then the measurements.
    CodeSigningTrust::setPolicyReader(&CodeSigningPolicyDocument::readPins);
    const fs::path bundle = self.parent_path().parent_path().parent_path();
    brokerPath = bundle / "Contents/MacOS/vt-custody-broker";
    auto client = std::make_shared<FrozenCustodyBrokerClient>(bundle, CustodyGeneration::defaultPath(UserFolders::home()));
    store = std::make_unique<CustodyBrokerValueStore>(client);
    try {
        (void)store->upsert(viewOf("benchmark value"), benchService, "record");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "CustodyReadBenchmark: the record could not be written: %s\n", error.what());
        return 1;
    }
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
