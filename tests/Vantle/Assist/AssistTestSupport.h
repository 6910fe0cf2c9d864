#pragma once

// Shared pieces of the assist store tests: dates, key lines, records, file reading and a child
// process that runs a body and reports through its exit status.

#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "support/AssistFixtures.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace vantle::assisttest {

inline BridgeDate at(std::int64_t seconds) { return BridgeDate{} + std::chrono::seconds(seconds); }
inline constexpr std::int64_t base = 1'780'000'000;  // 2026-05-28

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

// A well-formed key line of the given type: its SSH wire encoding starts with the type's name.
inline std::string keyLine(const std::string& type = "ssh-ed25519", std::uint8_t fill = 7, const std::string& comment = "") {
    return testing::sshKeyLine(fill, comment, type);
}

inline OutboundAssistGrant outboundGrant(const std::string& id, BridgeDate expiresAt,
                                         std::optional<std::string> tunnelKey = std::nullopt) {
    OutboundAssistGrant grant;
    grant.requestId = id;
    grant.groupDisplayName = "Family";
    grant.responderDisplayName = "Ana";
    grant.expiresAt = expiresAt;
    grant.sshHost = "connector.example";
    grant.sshPort = 40022;
    grant.sshUser = "vt-assist-connector";
    grant.tunnelPublicKey = std::move(tunnelKey);
    grant.createdAt = at(base);
    return grant;
}

inline PendingOutboundAccessRequest pendingRequest(const DeviceIdentity& requester, const DeviceIdentity& responder,
                                                   const std::string& id, BridgeDate createdAt) {
    PendingOutboundAccessRequest pending;
    pending.request = AccessCeremony::buildRequest("grp-7", requester, "Bo", keyLine(), "Fix the build", 2, id,
                                                   Bytes(32, 9), createdAt, 40022);
    pending.groupDisplayName = "Family";
    pending.project = "billing";
    pending.responderDisplayName = "Ana";
    pending.responderDeviceKeyId = responder.publicKey().keyID();
    return pending;
}

// Runs the body in a forked child: exit status 0 when it returned, 1 when it threw.
inline pid_t runInChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 0;
        try {
            body();
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    return child;
}

// The child's wait status.
inline int waitFor(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

}  // namespace vantle::assisttest
