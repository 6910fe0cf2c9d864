#pragma once

// The rendezvous ports on the connector host. Each live grant needs one; the helped computer's
// reverse tunnel listens there, and only one tunnel can hold a port on one host, so two live
// grants on the same host and port collide (the first tunnel works, the other is refused).
// Pure computation: no state, no I/O, no clock.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct AccessRequest;

namespace AssistRendezvousPorts {

inline constexpr std::int64_t rangeStart = 49340;
inline constexpr std::int64_t count = 20;
inline constexpr std::int64_t legacyCount = 6;  // the home-port slots 49340...49345

// One port held by more than one request; ids oldest first.
struct Collision {
    std::int64_t port = 0;
    std::vector<std::string> requestIds;

    // {"port", "requestIds"}.
    static constexpr auto fields() {
        using DocumentFields::field;
        using C = Collision;
        return std::make_tuple(field("port", &C::port), field("requestIds", &C::requestIds));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Both members required. Throws DocumentError.
    static Collision decode(const nlohmann::json& object) { return DocumentFields::decode<Collision>(object); }
    friend bool operator==(const Collision&, const Collision&) = default;
};

// One grant as collisions() reads it.
struct CollisionEntry {
    std::string requestId;
    std::int64_t port = 0;
    BridgeDate createdAt{};
};

// 49340 <= port <= 49359, as the unsigned comparison of port - 49340 with 20.
bool isPermitted(std::int64_t port) noexcept;
// 49340 + (the first 8 bytes of SHA-256(group id), big-endian, unsigned) mod 6.
std::int64_t hashPort(std::string_view groupId);
// The request's carried port when it is permitted, else the group's home port.
std::int64_t grantPort(const AccessRequest& request);
// The six home slots from the home port on (wrapping from 49345 to 49340), then 49346...49359;
// the first not held. Nothing when all twenty are held. Held ports outside the range change nothing.
std::optional<std::int64_t> freePort(std::string_view groupId, const std::set<std::int64_t>& held);
// The ports with two or more entries, ascending, each with its ids oldest first (stable on equal
// times; an id in two entries is listed twice).
std::vector<Collision> collisions(const std::vector<CollisionEntry>& entries);

}  // namespace AssistRendezvousPorts

}  // namespace vantle
