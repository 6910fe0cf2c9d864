#pragma once

// Shared pieces of the assist store tests: dates, key lines, records, file reading and a child
// process that runs a body and reports through its exit status.

#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "support/FileContents.h"
#include "support/AssistFixtures.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vantle::assisttest {

inline BridgeDate at(std::int64_t seconds) { return BridgeDate{} + std::chrono::seconds(seconds); }
inline constexpr std::int64_t base = 1'780'000'000;  // 2026-05-28

using testing::readText;

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

// Public key lines as ssh-keygen writes them, one per key type the embedded server accepts
// besides Ed25519 (whose lines keyLine() makes), each a whole key of its type.
inline const std::vector<std::string> otherKeyTypeLines = {
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBC+Ox1rJitghYH8rvivsP1BxN9Rk6ZGnCPx087pwe1u8hfVSifEazD43s6Or7p/"
    "NA1VseTReMzsKZGtKRMyX+aU=",
    "ecdsa-sha2-nistp384 AAAAE2VjZHNhLXNoYTItbmlzdHAzODQAAAAIbmlzdHAzODQAAABhBNmDmH8HsBQjtx47Euu4bz7As9BgA8ASE+I/ONhTk62Hc9/Wv4QueZ+"
    "gzXqFpgNKHP55NlAqdkBLJM7ZUuP7aml8/SkQagsl53x/uO9/CsmNBNL/JbEVlOBNgzbPGz9dJA==",
    "ecdsa-sha2-nistp521 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHA1MjEAAAAIbmlzdHA1MjEAAACFBACAUW5U6MdZ+G7L7mMDm7x94GGXL3+2CfIJQ69bGdQJgrKoD7Sj4TNdp7yaGJ/"
    "ULnsn6m+5SSbqM7XXzm87rrHESgDwh+4zNEL0ajWh9OZSjg1SsiTV/qqyzO7HsjVETqJfTnX8JAW2cgKsmMXQrEU42LSip2JuVA9CC8AQpqP/0BH0kA==",
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDlSjHzUU8Ngw555Pen6sOdMeq+luf6fwBrRVTbr71aNqR/"
    "F1FsHkc0oR9B7H2kHSCDiUesSd8EzHf1n9tGTxs8RhEyMNeN2KaF6U9Dj4qTZT"
    "DVJMVyi9jCLP6Dz73O8qR9IkqQS6101MsXddMVk8plwaiIIz4HPH04yDktS+gwGw==",
};

// A key line of the given type whose SSH wire encoding holds the type's name and a 32-byte key:
// a whole key for Ed25519, for any other type only its first field.
inline std::string keyLine(const std::string& type = "ssh-ed25519", std::uint8_t fill = 7, const std::string& comment = "") {
    return testing::sshKeyLine(fill, comment, type);
}

inline OutboundAssistGrant outboundGrant(const std::string& id, BridgeDate expiresAt, std::optional<std::string> tunnelKey = std::nullopt) {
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

inline PendingOutboundAccessRequest pendingRequest(const DeviceIdentity& requester, const DeviceIdentity& responder, const std::string& id,
                                                   BridgeDate createdAt) {
    PendingOutboundAccessRequest pending;
    pending.request =
        AccessCeremony::buildRequest("grp-7", requester, "Bo", keyLine(), "Fix the build", 2, id, Bytes(32, 9), createdAt, 40022);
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
