#pragma once

// A relay mailbox in memory, for tests where a real relay server is not the point: it records
// every post and acknowledgement, serves what was queued or posted for a device in a group in
// the order it arrived (fetch by kind filters that listing as the HTTP mailbox does), and forgets
// an envelope once it is acknowledged. A refusal set by the test makes post and list throw it,
// as a relay that answers with an error does. Safe from any thread.

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Base/Error.h"
#include "VantleRelayProtocol/RelayMailbox.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::testing {

class RelayMailboxDouble final : public RelayMailbox {
public:
    // Queues a plain tagged payload of that kind from `sender` for the recipient in the group, as
    // a peer's app posts one; answers the relay id it is served under.
    EnvelopeId serve(const RelayMessageKind& kind, const GroupId& group, const DeviceKeyId& recipient, ByteView payload,
                     const DeviceKeyId& sender = DeviceKeyId("devkey_sender")) {
        return deliver(RelayEnvelope::make(group.value(), "msg-" + std::to_string(next()), sender.value(), recipient.value(),
                                           std::string(kind.tag), Base64::encode(payload), "-", kind.ttlSeconds.value_or(600)));
    }
    // Queues any envelope as the relay would store it (a sealed one, or one whose nonce is no tag).
    EnvelopeId serve(const RelayEnvelope& envelope) { return deliver(envelope); }

    // Every envelope posted, in order, accepted or refused.
    std::vector<RelayEnvelope> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    // Every acknowledgement, in order.
    std::vector<EnvelopeId> acks() const {
        std::lock_guard lock(mutex_);
        return acks_;
    }
    // How many listings were asked for.
    std::size_t listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    // What is still served to the recipient in the group.
    std::size_t waiting(const GroupId& group, const DeviceKeyId& recipient) const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& held : held_)
            if (held.groupId == group.value() && held.recipientKeyId == recipient.value()) ++count;
        return count;
    }

    // From now on post and list throw an Error with this sentence; nothing lifts it.
    void refuse(std::optional<std::string> sentence) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(sentence);
    }
    // Runs before each listing is served, outside the lock: another actor while a caller waits.
    void beforeList(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        beforeList_ = std::move(hook);
    }

    // An accepted post is served to its recipient, as the relay stores it.
    void post(const RelayEnvelope& envelope) const override {
        {
            std::lock_guard lock(mutex_);
            posts_.push_back(envelope);
            if (refusal_) throw Error(*refusal_);
        }
        (void)deliver(envelope);
    }
    std::vector<StoredRelayEnvelope> list(const GroupId& group, const DeviceKeyId& recipient) const override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = beforeList_;
        }
        if (hook) hook();
        std::lock_guard lock(mutex_);
        ++listings_;
        if (refusal_) throw Error(*refusal_);
        std::vector<StoredRelayEnvelope> listed;
        for (const auto& held : held_)
            if (held.groupId == group.value() && held.recipientKeyId == recipient.value()) listed.push_back(held);
        return listed;
    }
    void ack(const EnvelopeId& envelope) const noexcept override {
        std::lock_guard lock(mutex_);
        acks_.push_back(envelope);
        std::erase_if(held_, [&](const StoredRelayEnvelope& held) { return held.id == envelope.value(); });
    }

private:
    std::size_t next() const {
        std::lock_guard lock(mutex_);
        return ++counter_;
    }
    EnvelopeId deliver(const RelayEnvelope& envelope) const {
        std::lock_guard lock(mutex_);
        StoredRelayEnvelope stored{"env-" + std::to_string(++counter_),
                                   envelope.groupId,
                                   envelope.messageId,
                                   envelope.senderKeyId,
                                   envelope.recipientKeyId,
                                   envelope.nonce,
                                   envelope.ciphertext,
                                   envelope.signature};
        held_.push_back(stored);
        return EnvelopeId(stored.id);
    }

    mutable std::mutex mutex_;
    mutable std::vector<RelayEnvelope> posts_;
    mutable std::vector<EnvelopeId> acks_;
    mutable std::vector<StoredRelayEnvelope> held_;
    mutable std::size_t listings_ = 0;
    mutable std::size_t counter_ = 0;
    std::optional<std::string> refusal_;
    std::function<void()> beforeList_;
};

}  // namespace vantle::testing
