/*
 * Answers non-mutating custody requests from a table keyed by operation, service and account, and
 * sends the rest upstream. A miss is filled under fillLock_, while stateLock_ covers just the
 * table accesses, so clear() need not wait for a broker call. Answers are cloned on the way in and
 * out, so the table's copy can be scrubbed without touching one a caller holds.
 */
#include "VantleCustodyClient/ResidentCustodyReadCache.h"

#include "VantlePlatform/Base/UptimeClock.h"

namespace vantle {

double ResidentCustodyReadCache::monotonicSeconds() noexcept {
    return std::chrono::duration<double>(UptimeClock::now().time_since_epoch()).count();
}

ResidentCustodyReadCache::ResidentCustodyReadCache(std::shared_ptr<CustodyBrokerRequesting> upstream, double lifetime,
                                                   const std::filesystem::path& generationPath, Clock now)
    : upstream_(std::move(upstream)), lifetime_(lifetime),
      generation_([generationPath] { return CustodyGeneration::token(generationPath); }), now_(std::move(now)) {}

ResidentCustodyReadCache::~ResidentCustodyReadCache() { clear(); }

void ResidentCustodyReadCache::clearLocked() {
    for (auto& [key, entry] : entries_) entry.response.scrub();
    entries_.clear();
}

void ResidentCustodyReadCache::clear() {
    std::lock_guard guard(stateLock_);
    clearLocked();
}

std::optional<CustodyResponse> ResidentCustodyReadCache::cached(const Key& key, const CustodyRequest& request) {
    const auto current = generation_();
    const double now = now_();
    std::unique_lock guard(stateLock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    Entry& entry = found->second;
    // With a lifetime of 60, an entry stored at 100 serves at 159.9 but not at 160.
    const bool usable = current && *current == entry.generation && entry.storedAt <= now && now - entry.storedAt < lifetime_;
    if (!usable) {
        entry.response.scrub();
        entries_.erase(found);
        return std::nullopt;
    }
    std::optional<SecretBytes> value;
    if (entry.response.value()) value = entry.response.value()->clone();
    const CustodyOutcome outcome = entry.response.outcome();
    guard.unlock();
    return CustodyResponse(request.requestId(), outcome, std::move(value));
}

CustodyResponse ResidentCustodyReadCache::perform(const CustodyRequest& request) {
    if (mutatesCustody(request.operation())) {
        clear();
        // The destructor also runs when the upstream throws, and drops reads cached during the
        // write.
        struct ClearAfter {
            ResidentCustodyReadCache& cache;
            ~ClearAfter() { cache.clear(); }
        } clearAfter{*this};
        return upstream_->perform(request);
    }

    const Key key{request.operation(), request.record().service(), request.record().account()};
    if (auto hit = cached(key, request)) return std::move(*hit);

    std::lock_guard fill(fillLock_);
    // Another thread may have filled this key while this one waited for the lock.
    if (auto hit = cached(key, request)) return std::move(*hit);

    // Read before the broker call: if a write changes the token meanwhile, the answer is stored
    // under the old token and the next lookup refuses it.
    const auto token = generation_();
    if (!token) return upstream_->perform(request);
    CustodyResponse response = upstream_->perform(request);
    switch (response.outcome()) {
    case CustodyOutcome::present:
    case CustodyOutcome::listed:
    case CustodyOutcome::found:
    case CustodyOutcome::missing: break;
    default: return response;
    }
    CustodyResponse copy = response.clone();
    const double storedAt = now_();
    std::lock_guard state(stateLock_);
    // emplace() would keep an existing entry, so that one is scrubbed and removed first.
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        found->second.response.scrub();
        entries_.erase(found);
    }
    entries_.emplace(key, Entry{std::move(copy), *token, storedAt});
    return response;
}

}  // namespace vantle
