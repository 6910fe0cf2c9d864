// vt-assistd: the loopback SSH server at the end of every assist tunnel. It is configured on
// standard input, reports its listener, host key and sessions on standard output, and serves
// until its standard input ends.

#include "VantleAssistServer/AssistServer.h"
#include "VantleAssistServer/ServerConfig.h"

#include "VantlePlatform/Crypto/Ed25519.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProcessDescendants.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ServerProcess.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/Crypto/SshKeyEncoding.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Net/TcpListener.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace vantle::assistd {
namespace {

std::atomic<bool> stopRequested{false};

int onReady(socket_t, int, void*) { return 0; }

// Every setting the SSH layer offers clients, in order of preference.
std::optional<std::string> configure(ssh_bind bind, const SecretBytes& seed) {
    const auto set = [&](ssh_bind_options_e option, const char* value) { return ssh_bind_options_set(bind, option, value) == SSH_OK; };
    if (!set(SSH_BIND_OPTIONS_BANNER, "VantleAssist_1") || !set(SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, "ssh-ed25519") ||
        !set(SSH_BIND_OPTIONS_KEY_EXCHANGE,
             "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256") ||
        !set(SSH_BIND_OPTIONS_CIPHERS_C_S, "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr") ||
        !set(SSH_BIND_OPTIONS_CIPHERS_S_C, "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr") ||
        !set(SSH_BIND_OPTIONS_HMAC_C_S,
             "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256,hmac-sha1-etm@openssh.com,hmac-"
             "sha1") ||
        !set(SSH_BIND_OPTIONS_HMAC_S_C,
             "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256,hmac-sha1-etm@openssh.com,hmac-sha1"))
        return std::string("could not configure the SSH layer: ") + ssh_get_error(bind);
    // The host key reaches the SSH layer in memory only, as openssh-key-v1 text.
    const SecretBytes keyText = SshKeyEncoding::ed25519PrivateKeyText(seed);
    SecretBytes terminated(keyText.size() + 1);
    for (std::size_t i = 0; i < keyText.size(); ++i) terminated[i] = keyText[i];
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(reinterpret_cast<const char*>(terminated.data()), nullptr, nullptr, nullptr, &key) != SSH_OK)
        return std::string("could not load the host key");
    // The bind owns the key from here on.
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_key_free(key);
        return std::string("could not load the host key");
    }
    return std::nullopt;
}

std::optional<std::string> runDaemon(StandardInput& input) {
    auto read = readConfiguration(input);
    if (auto* refusal = std::get_if<std::string>(&read)) return *refusal;
    ServerConfig config = std::get<ServerConfig>(std::move(read));
    if (auto refusal = checkKeys(config)) return refusal;
    const std::optional<std::string> sftpServer = resolveSftpServer(config.sftp);

    auto bound = TcpListener::bind(config.listenAddress);
    if (auto* reason = std::get_if<std::string>(&bound)) return "could not bind " + config.listenAddress + ": " + *reason;
    const TcpListener listener = std::get<TcpListener>(std::move(bound));
    const auto local = listener.localAddress();
    if (local.index() == 1) return "could not read bound address: " + std::get<1>(local);

    // Without a configured seed the key is new at every start and reported nowhere.
    const bool seedConfigured = config.hostKeySeed.has_value();
    SecretBytes seed = seedConfigured ? std::move(*config.hostKeySeed) : Ed25519::randomSeed();
    config.hostKeySeed.reset();

    ssh_init();
    ssh_bind bind = ssh_bind_new();
    if (bind == nullptr) return std::string("could not configure the SSH layer");
    if (auto fault = configure(bind, seed)) return fault;

    std::string receipt = "listening " + std::get<0>(local) + "\n";
    if (seedConfigured) receipt += "host-key " + SshKeyEncoding::ed25519PublicKeyLine(Ed25519::publicKey(seed)) + "\n";
    receipt += "sftp " + sftpServer.value_or("none") + "\n";
    seed.wipe();
    std::fputs(receipt.c_str(), stdout);
    std::fflush(stdout);

    // Before any other thread starts (the command starter of the shared state is the first), so
    // that every thread keeps SIGCHLD blocked for the watch: a process that a command left behind
    // and that ends while the server runs is reaped at once rather than kept as a zombie until the
    // server stops.
    auto* childEnded = new SignalWatch({SIGCHLD});  // lives until the process ends, like its thread
    auto* shared = new SharedState();               // lives until the process ends; connection threads use it
    shared->keys = std::move(config.keys);
    shared->sftpServer = sftpServer;
    shared->rekeyBytes = config.rekeyBytes;
    std::thread([shared, childEnded] {
        for (;;) {
            (void)childEnded->wait();
            shared->children.reapOrphans();
        }
    }).detach();
    std::thread([shared] { shared->events.printForever(); }).detach();

    auto stopPipe = FileDescriptor::makePipe();
    if (!stopPipe) std::abort();
    const int stopWrite = stopPipe->writeEnd.release();
    std::thread([&input, stopWrite] {
        input.drainToEnd();
        stopRequested.store(true);
        const char byte = 0;
        (void)Descriptors::writeOnce(stopWrite, &byte, 1);
    }).detach();

    ssh_event event = ssh_event_new();
    if (event == nullptr || ssh_event_add_fd(event, listener.descriptor(), ServerProcess::readableEvent, onReady, nullptr) != SSH_OK ||
        ssh_event_add_fd(event, stopPipe->readEnd.get(), ServerProcess::readableEvent, onReady, nullptr) != SSH_OK)
        return std::string("server stopped: could not watch the listener");
    for (;;) {
        ssh_event_dopoll(event, -1);
        if (stopRequested.load()) {
            // Running commands end first: the connection threads are not unwound. Then whatever
            // they started and left running (background jobs, `nohup`, `setsid`, daemons), which
            // came back to this process as orphans or still runs under a command's group: none
            // of it may outlive the grant that let it start.
            shared->children.killAll();
            (void)ProcessDescendants::endAll(std::chrono::milliseconds(800));
            ServerProcess::exitNow(0);
        }
        for (;;) {
            std::optional<FileDescriptor> accepted;
            try {
                accepted = listener.accept();
            } catch (const SystemError& error) {
                return "server stopped: " + std::string(error.what());
            }
            if (!accepted) break;
            ssh_session session = ssh_new();
            if (session == nullptr || ssh_bind_accept_fd(bind, session, accepted->get()) != SSH_OK) {
                const std::string line =
                    std::string("vt-assist: session could not start: ") + (session ? ssh_get_error(bind) : "out of memory") + "\n";
                (void)Descriptors::writeOnce(2, line.data(), line.size());
                if (session) ssh_free(session);
                continue;
            }
            accepted->release();  // the session owns the socket now
            std::thread([shared, session] { serveConnection(*shared, session); }).detach();
        }
    }
}

}  // namespace
}  // namespace vantle::assistd

int main() {
    using namespace vantle;
    ServerProcess::ignoreBrokenPipes();
    // The app starts the server holding the protected group, so the kernel made it undumpable
    // at its exec; it stays so, and no command a helper runs may reach the stores of secrets
    // through the group it started with.
    if (!ProcessIdentity::makeNotDumpable()) return 70;
    ProtectedGroup::renounce();
    // Every process a command starts stays in this process's tree, whatever its parent does, so
    // that the server can end it when it stops.
    if (!ProcessDescendants::adoptOrphans()) {
        const std::string line =
            "vt-assistd: could not keep the processes that commands start: " + std::string(SystemError(errno, "prctl").what()) + "\n";
        (void)Descriptors::writeOnce(2, line.data(), line.size());
        return 1;
    }
    assistd::StandardInput input;
    if (auto error = assistd::runDaemon(input)) {
        std::fflush(stdout);
        const std::string line = "vt-assistd: " + *error + "\n";
        (void)Descriptors::writeOnce(2, line.data(), line.size());
        return 1;
    }
    return 0;
}
