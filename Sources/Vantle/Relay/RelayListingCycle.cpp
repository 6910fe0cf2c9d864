/*
 * Holds relay listings by mailbox while a rotation is open, with one mutex guarding both the flag
 * and the map. Opening and closing both clear the map, and nothing is stored while closed, so it
 * is empty outside a rotation.
 */
#include "Vantle/Relay/RelayListingCycle.h"

#include <algorithm>

namespace vantle {

void RelayListingCycle::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    kept_.clear();
}

void RelayListingCycle::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    kept_.clear();
}

bool RelayListingCycle::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::optional<std::vector<StoredRelayEnvelope>> RelayListingCycle::held(std::string_view baseURL, const GroupId& group,
                                                                        const DeviceKeyId& recipient) const {
    std::lock_guard lock(mutex_);
    if (!open_) return std::nullopt;
    const auto found = kept_.find(Mailbox(baseURL, group, recipient));
    if (found == kept_.end()) return std::nullopt;
    // The copy is made under the lock, so later acknowledgements do not change the caller's list.
    return found->second;
}

void RelayListingCycle::keep(std::string_view baseURL, const GroupId& group, const DeviceKeyId& recipient,
                             std::vector<StoredRelayEnvelope> envelopes) {
    std::lock_guard lock(mutex_);
    // A fetch that finishes after close() has its listing dropped here.
    if (!open_) return;
    kept_.insert_or_assign(Mailbox(baseURL, group, recipient), std::move(envelopes));
}

void RelayListingCycle::acknowledged(const EnvelopeId& envelope) {
    std::lock_guard lock(mutex_);
    for (auto& [mailbox, envelopes] : kept_) {
        // A listing emptied here keeps its entry, so held() then returns an empty list, not
        // nullopt.
        std::erase_if(envelopes, [&](const StoredRelayEnvelope& stored) { return stored.id == envelope.value(); });
    }
}

void RelayListingCycle::posted(std::string_view baseURL, const GroupId& group, const DeviceKeyId& recipient) {
    std::lock_guard lock(mutex_);
    kept_.erase(Mailbox(baseURL, group, recipient));
}

std::size_t RelayListingCycle::keptListings() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

}  // namespace vantle
