#pragma once

// Item values kept in memory, standing in for the Keychain behind the real stores.
// MemoryCustodyValues is the custody backend of a real KeychainStore (operator credentials,
// project keys, the fingerprint salt), counting writes so a test can tell the Keychain was
// untouched, and able to fail or corrupt every write. MemoryDrafts is the drafts Keychain of the
// secret form, safe to use from the background queue.

#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/Drafts/DraftsKeychain.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::testing {

inline SecretBytes secretOf(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
inline std::string textOf(const SecretBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.exposedView().data()), bytes.size());
}

class MemoryCustodyValues final : public KeychainCustodyValues {
public:
    std::optional<SecretBytes> read(std::string_view service, std::string_view account) override {
        auto found = records.find({std::string(service), std::string(account)});
        if (found == records.end()) return std::nullopt;
        return secretOf(found->second);
    }
    void upsert(ByteView value, std::string_view service, std::string_view account) override {
        if (failure) throw std::runtime_error(*failure);
        ++writes;
        if (corruptWrites) return void(records[{std::string(service), std::string(account)}] = "something else entirely");
        records[{std::string(service), std::string(account)}] = std::string(reinterpret_cast<const char*>(value.data()), value.size());
    }
    bool create(ByteView value, std::string_view service, std::string_view account) override {
        if (records.contains({std::string(service), std::string(account)})) return false;
        upsert(value, service, account);
        return true;
    }
    bool replace(ByteView value, std::string_view service, std::string_view account) override {
        if (!records.contains({std::string(service), std::string(account)})) return false;
        upsert(value, service, account);
        return true;
    }
    bool remove(std::string_view service, std::string_view account) override {
        ++writes;
        return records.erase({std::string(service), std::string(account)}) > 0;
    }
    bool exists(std::string_view service, std::string_view account) override {
        return records.contains({std::string(service), std::string(account)});
    }
    std::vector<std::string> accounts(std::string_view service) override {
        std::vector<std::string> names;
        for (const auto& [key, value] : records)
            if (key.first == service) names.push_back(key.second);
        return names;
    }
    // The value stored under a project-key account, or "".
    std::string at(const std::string& account) const {
        auto found = records.find({std::string(ProjectKeyCatalog::custodyService), account});
        return found == records.end() ? std::string() : found->second;
    }
    std::map<std::pair<std::string, std::string>, std::string> records;
    int writes = 0;
    bool corruptWrites = false;
    std::optional<std::string> failure;  // every write throws this sentence
};

class MemoryDrafts final : public DraftsKeychain {
public:
    void preflight() override {
        ++calls;
        if (fails) throw std::runtime_error("The Keychain is locked");
    }
    std::optional<SecretBytes> value(const std::string& account) override {
        std::lock_guard lock(mutex);
        auto found = stored.find(account);
        if (found == stored.end()) return std::nullopt;
        return secretOf(found->second);
    }
    void set(const SecretBytes& value, const std::string& account) override {
        std::lock_guard lock(mutex);
        stored[account] = textOf(value);
    }
    void remove(const std::string& account) override {
        std::lock_guard lock(mutex);
        stored.erase(account);
    }
    std::set<std::string> accounts() override {
        std::lock_guard lock(mutex);
        std::set<std::string> names;
        for (const auto& entry : stored) names.insert(entry.first);
        return names;
    }
    std::mutex mutex;
    std::map<std::string, std::string> stored;
    bool fails = false;         // the preflight fails
    std::atomic<int> calls{0};  // preflights
};

}  // namespace vantle::testing
