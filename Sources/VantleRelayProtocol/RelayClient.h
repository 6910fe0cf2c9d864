#pragma once

// The transport-neutral relay client of shared code (presence, peer secret-entry replies). It
// forwards each call to its transport unchanged and passes back the result or the error: no
// retries, no caching, no filtering by tag, no checks of its own. Callers filter what they fetch
// and open it with RelayWrap.

#include "VantleRelayProtocol/RelayTransporting.h"

#include <memory>

namespace vantle {

class RelayClient {
public:
    explicit RelayClient(std::shared_ptr<const RelayTransporting> transport);

    const std::shared_ptr<const RelayTransporting>& transport() const noexcept { return transport_; }

    std::string submit(const RelayEnvelope& envelope) const;
    std::vector<StoredRelayEnvelope> fetch(std::string_view groupId, std::string_view recipientKeyId) const;
    void acknowledge(std::string_view id) const;

private:
    std::shared_ptr<const RelayTransporting> transport_;
};

}  // namespace vantle
