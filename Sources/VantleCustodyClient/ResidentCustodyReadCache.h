#pragma once

// Answers repeated status, list and read requests of the long-running app from memory for a
// short time. An entry is used only while the custody generation file is still the one seen
// before the broker was asked, so a write by any process of the user (each one replaces that
// file) makes every older entry unusable. Writes pass straight through and empty the table
// before and after. Without a generation file nothing is cached.

#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantleCustodyClient/CustodyGeneration.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace vantle {

class ResidentCustodyReadCache : public CustodyBrokerRequesting {
public:
    static constexpr double defaultLifetime = 60.0;

    using GenerationReader = std::function<std::optional<CustodyGeneration::Token>()>;
    using Clock = std::function<double()>;

    // Seconds on the monotonic clock, which does not count while the machine sleeps.
    static double monotonicSeconds() noexcept;

    ResidentCustodyReadCache(std::shared_ptr<CustodyBrokerRequesting> upstream, double lifetime,
                             const std::filesystem::path& generationPath, Clock now = &ResidentCustodyReadCache::monotonicSeconds);
    ~ResidentCustodyReadCache() override;
    ResidentCustodyReadCache(const ResidentCustodyReadCache&) = delete;
    ResidentCustodyReadCache& operator=(const ResidentCustodyReadCache&) = delete;

    // Throws what the upstream throws, or the document error of an answer rebuilt from a cached
    // one. A hit carries the asking request's id.
    CustodyResponse perform(const CustodyRequest& request) override;

    // Wipes every stored answer and empties the table.
    void clear();

private:
    using Key = std::tuple<CustodyOperation, std::string, std::string>;
    struct Entry {
        CustodyResponse response;
        CustodyGeneration::Token generation;
        double storedAt;
    };

    std::optional<CustodyResponse> cached(const Key& key, const CustodyRequest& request);
    void clearLocked();

    std::shared_ptr<CustodyBrokerRequesting> upstream_;
    double lifetime_;
    GenerationReader generation_;
    Clock now_;
    std::mutex stateLock_;  // guards entries_; never held across a broker call
    std::mutex fillLock_;   // serialises read misses that go to the broker
    std::map<Key, Entry> entries_;
};

}  // namespace vantle
