#pragma once

// What the assist tests make again and again: a well-formed SSH public key line and a grant of
// the helped computer as the access desk records it.

#include "Vantle/Assist/AssistGrantStore.h"
#include "VantleDocuments/Base64.h"
#include "VantlePlatform/Bytes.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vantle::testing {

// A key line whose SSH wire encoding holds the type's name and a 32-byte key of `fill`, then the
// comment when there is one.
inline std::string sshKeyLine(std::uint8_t fill, const std::string& comment = "", const std::string& type = "ssh-ed25519") {
    Bytes wire{0, 0, 0, static_cast<std::uint8_t>(type.size())};
    wire.insert(wire.end(), type.begin(), type.end());
    wire.insert(wire.end(), {0, 0, 0, 32});
    wire.insert(wire.end(), 32, fill);
    std::string line = type + " " + Base64::encode(ByteView(wire));
    if (!comment.empty()) line += " " + comment;
    return line;
}

// A grant through the stand-in connector, made a day before it expires.
inline StoredAssistGrant connectorGrant(const std::string& id, const std::string& requesterName, BridgeDate expiresAt) {
    StoredAssistGrant grant;
    grant.requestId = id;
    grant.requesterName = requesterName;
    grant.expiresAt = expiresAt;
    grant.host = "connector.example.net";
    grant.port = 49341;
    grant.user = "vt-assist-connector";
    grant.createdAt = expiresAt - std::chrono::hours(24);
    return grant;
}

}  // namespace vantle::testing
