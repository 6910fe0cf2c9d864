// The peak memory of an update download whose answer is larger than the artifact limit: a
// loopback HTTPS stand-in (a child process, so its memory is its own) answers 600 MiB, and the
// download path streams it into its file until the 512 MiB limit cuts it. The counter
// "peak_rss_MiB" is the whole process's peak resident size (getrusage), which holds the answer
// whole if the path does.

#include "Vantle/Update/AppUpdater.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/VantleHTTP.h"
#include "standins/StandInServer.h"

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace vantle;

constexpr std::size_t answerBytes = std::size_t{600} << 20;

// Answers one request with `answerBytes` bytes of body, then ends.
[[noreturn]] void serveOnce(SSL_CTX* context, int listener) {
    const int connection = ::accept(listener, nullptr, nullptr);
    SSL* ssl = SSL_new(context);
    if (connection < 0 || ssl == nullptr || SSL_set_fd(ssl, connection) != 1 || SSL_accept(ssl) != 1) ::_exit(1);
    std::string request;
    std::array<char, 4096> buffer{};
    while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0) ::_exit(1);
        request.append(buffer.data(), static_cast<std::size_t>(got));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(answerBytes) +
                             "\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) ::_exit(1);
    const std::string chunk(64 * 1024, 'z');
    for (std::size_t sent = 0; sent < answerBytes; sent += chunk.size())
        if (SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size())) <= 0) ::_exit(0);  // the client cut it
    ::_exit(0);
}

void BM_UpdateDownload_600MiBAnswer(benchmark::State& state) {
    char pattern[] = "/tmp/vt-download-benchmark-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const standins::StandInCertificates certificates =
        standins::makeStandInCertificates(folder, "download", "127.0.0.1", {"releases.test"}, "the download stand-in");
    TestHooks::setHTTPSTrustAnchorsOverride(certificates.authority);
    VantleHTTP::Configuration configuration = VantleHTTP::configuration();
    configuration.requestTimeout = std::chrono::seconds(120);
    configuration.maximumResponseBytes = std::size_t{512} << 20;
    const HTTPSession session(configuration);
    std::string outcome;
    for (auto _ : state) {
        const standins::LoopbackListener listener = standins::listenOnLoopback("the download stand-in");
        SSL_CTX* context = standins::makeStandInServerContext(certificates.certificate, certificates.privateKey, "the download stand-in");
        const pid_t server = ::fork();
        if (server == 0) serveOnce(context, listener.descriptor);
        ::close(listener.descriptor);
        SSL_CTX_free(context);
        HTTPRequest request;
        request.url = "https://127.0.0.1:" + std::to_string(listener.port) + "/download";
        try {
            const AppUpdater::NetworkDownload download = AppUpdater::downloadNetworkArtifact(
                [&session](const HTTPRequest& streamed) { return session.perform(streamed); }, request, folder);
            outcome = "kept whole";
            std::filesystem::remove(download.file);
        } catch (const HTTPError& error) {
            outcome = error.kind() == HTTPError::Case::responseTooLarge ? "cut at the limit" : "failed";
        }
        ::kill(server, SIGTERM);
        int status = 0;
        ::waitpid(server, &status, 0);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetLabel(outcome);
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_UpdateDownload_600MiBAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
