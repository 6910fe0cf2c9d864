#pragma once

// One listing of a device's mailbox per group for each rotation of the runtime loop. The desks
// and polls of one rotation each want the envelopes of their own message kinds from the same
// mailbox; while a rotation is open, the first of them to list a group's mailbox for a device
// fetches it, and the others are handed that listing, less what was acknowledged since. Outside
// a rotation (the lanes, a ceremony, a rotation's work still running after it closed) every
// listing goes to the relay, as before.
//
// Only a listing the relay answered with 200 and a readable body is kept, after its unreadable
// elements were acknowledged: a refused or failed listing is not kept, so the next caller asks
// the relay itself and meets its own error. A post to a mailbox drops that mailbox's listing, so
// nothing posted during a rotation is hidden from a later desk of it. Safe from any thread.

#include "VantleDocuments/StrongId.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantle {

class RelayListingCycle {
public:
    // Opens a rotation: listings fetched from now on are kept until close().
    void open();
    // Ends the rotation and drops what it kept.
    void close();
    bool isOpen() const;

    // The kept listing of the device's mailbox in the group at that relay, if the rotation holds
    // one; nothing outside a rotation.
    std::optional<std::vector<StoredRelayEnvelope>> held(std::string_view baseURL, const GroupId& group,
                                                         const DeviceKeyId& recipient) const;
    // Keeps a listing the relay answered, while a rotation is open (else it does nothing).
    void keep(std::string_view baseURL, const GroupId& group, const DeviceKeyId& recipient, std::vector<StoredRelayEnvelope> envelopes);
    // The envelope was acknowledged: it leaves every kept listing.
    void acknowledged(const EnvelopeId& envelope);
    // Something was posted to that mailbox: its kept listing is dropped.
    void posted(std::string_view baseURL, const GroupId& group, const DeviceKeyId& recipient);

    // How many listings this rotation kept (one per mailbox asked for).
    std::size_t keptListings() const;

private:
    using Mailbox = std::tuple<std::string, GroupId, DeviceKeyId>;
    mutable std::mutex mutex_;
    bool open_ = false;
    std::map<Mailbox, std::vector<StoredRelayEnvelope>, std::less<>> kept_;
};

}  // namespace vantle
