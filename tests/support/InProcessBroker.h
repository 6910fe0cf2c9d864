#pragma once

// The custody broker's own engine standing in process where the broker process goes: each request
// is answered by the engine over the given item store, with no process started.

#include "VantleCustodyBroker/CustodyBrokerEngine.h"
#include "VantleCustodyBroker/SystemCustodyRecordStore.h"
#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace vantle::testing {

class InProcessBroker final : public CustodyBrokerRequesting {
public:
    explicit InProcessBroker(std::shared_ptr<KeychainItems> items) : store_(std::move(items)), engine_(store_) {}
    CustodyResponse perform(const CustodyRequest& request) override {
        ++runs;
        if (fails) throw std::runtime_error("the broker could not be started");
        return engine_.process(request);
    }
    // The requests made so far, for tests of what needs no broker run.
    std::atomic<int> runs{0};
    // Set, every request fails as a broker that cannot be started.
    bool fails = false;

private:
    SystemCustodyRecordStore store_;
    CustodyBrokerEngine engine_;
};

}  // namespace vantle::testing
