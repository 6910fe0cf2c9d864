#pragma once

// Who is at the other end of a resident read connection, and the check that decides it.

#include <cstdint>
#include <optional>

namespace vantle {

struct ResidentReadPeer {
    std::int32_t pid = 0;  // the attested peer process
    friend bool operator==(const ResidentReadPeer&, const ResidentReadPeer&) = default;
};

class ResidentReadPeerAttesting {
public:
    virtual ~ResidentReadPeerAttesting() = default;
    // The peer of a connected socket when it passes the check; nothing otherwise. Called from
    // any thread.
    virtual std::optional<ResidentReadPeer> attest(int connection) const = 0;
};

}  // namespace vantle
