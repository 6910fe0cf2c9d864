#pragma once

// The peer requests this user has answered here (assist access requests and peer secret
// requests), remembered across restarts so that the same signed request, handed back by the
// relay or posted again by anyone, opens no second prompt while it could still be answered.
//
// One small file in the protected state (ProtectedFolder "Answered/v1", "answered.json"), which
// only the installed app reaches: the person's other programs can neither plant an entry that
// hides a request nor remove one to have a request shown again. An entry names its request by
// the SHA-256 of its kind, the requester's key id and the request id, and is kept until the end
// of the request's answer window, then dropped on the next write; past maximumEntries the ones
// whose window ends first go. Writes take the folder's lock. Every call blocks: run it off the
// main thread.

#include "VantleDocuments/BridgeJSON.h"

#include <cstddef>
#include <string_view>

namespace vantle {

class AnsweredRequestStore {
public:
    enum class Kind { accessRequest, peerSecretRequest };

    static constexpr std::string_view folder = "Answered/v1";
    static constexpr std::string_view fileName = "answered.json";
    static constexpr std::string_view lockName = "answered.lock";
    static constexpr std::size_t maximumEntries = 4096;
    static constexpr std::size_t maximumFileBytes = 1024 * 1024;

    // Whether the request was answered here and its window has not ended at `now`. False when
    // the store cannot be read or does not decode: the request is then shown again, as it would
    // be without the store. Never throws.
    bool contains(Kind kind, std::string_view requesterKeyId, std::string_view requestId, BridgeDate now) const noexcept;
    // Remembers the answer until `until`, the end of the request's answer window (nothing is
    // kept when that is not after `now`). False when it could not be written. Never throws.
    bool remember(Kind kind, std::string_view requesterKeyId, std::string_view requestId, BridgeDate until, BridgeDate now) const noexcept;
};

}  // namespace vantle
