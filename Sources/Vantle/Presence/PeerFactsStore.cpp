/*
 * Keeps a few facts about this computer in one JSON object on disk: the last update check, a
 * declined update, memory footprints and the state of the assist tunnel. The recording functions
 * go through mutate(), which reads, changes and writes the object under a lock, while the plain
 * getters read without it. Nothing here throws: a failed change leaves the file as it was, and a
 * fact that is missing or has the wrong type reads as absent.
 */
#include "Vantle/Presence/PeerFactsStore.h"

#include "Vantle/Assist/AssistStoreFolder.h"
#include "VantleDocuments/StoreFileLock.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <string>

namespace vantle::PeerFactsStore {

namespace {

constexpr std::string_view describing = "peer facts store";

// Fractions of a second are cut off, so 12.9 seconds are stored as 12 and a time read back can be
// slightly earlier than the one recorded.
std::int64_t unixSeconds(BridgeDate time) { return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(); }

BridgeDate fromUnix(std::int64_t seconds) { return BridgeDate(std::chrono::seconds(seconds)); }

// The stored object; an empty one when the file is missing, unreadable, not JSON or not an object.
nlohmann::json readFacts(const std::filesystem::path& directory) noexcept {
    // Since damaged contents read as an empty object, the next change that writes replaces the
    // file with one holding just that change's facts.
    try {
        auto bytes = AssistStoreFolder::readIfExists(directory, fileName);
        if (!bytes) return nlohmann::json::object();
        nlohmann::json parsed = nlohmann::json::parse(bytes->begin(), bytes->end());
        if (parsed.is_object()) return parsed;
    } catch (const std::exception&) {
    }
    return nlohmann::json::object();
}

// There is no conversion: a 1 or the text "true" counts as absent.
std::optional<bool> booleanMember(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// A number written as 3.0 is a float in JSON and counts as absent.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // The parser keeps positive numbers as unsigned. Without this test 9223372036854775808, one
    // above the largest signed value, would come out negative.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return found->get<std::int64_t>();
}

// One change under the store lock. The change edits the object and answers whether it must be
// written. A folder that cannot be made, a lock that cannot be taken and a write that fails all
// leave the file as it was.
void mutate(const std::filesystem::path& directory, const std::function<bool(nlohmann::json&)>& change) noexcept {
    try {
        // The folder must exist before the lock is taken, because the lock file lies in it.
        HomeFolder folder = AssistStoreFolder::secure(directory);
        StoreFileLock::withExclusiveLock(directory, lockFileName, describing, [&] {
            // Read inside the lock, so the change starts from the latest contents and two writers
            // cannot undo each other's facts. The whole object is written back, which keeps
            // members the change did not touch.
            nlohmann::json facts = readFacts(directory);
            if (!change(facts)) return;
            const std::string text = facts.dump();
            AssistStoreFolder::write(folder, fileName, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        });
    } catch (const std::exception&) {
    }
}

}  // namespace

std::optional<std::filesystem::path> defaultDirectory() noexcept {
    try {
        return assistStoreDefaultDirectory();
    } catch (const std::exception&) {
        // Having no default folder becomes an empty answer, so the caller must check for it before
        // using the other functions.
        return std::nullopt;
    }
}

void recordUpdateCheck(BridgeDate at, bool updateAvailable, const std::filesystem::path& directory) noexcept {
    mutate(directory, [&](nlohmann::json& facts) {
        facts["updateCheckedAtUnix"] = unixSeconds(at);
        facts["updateAvailable"] = updateAvailable;
        // Written every time, even when the availability is unchanged, because the time of the
        // check is itself the fact.
        return true;
    });
}

std::optional<UpdateCheck> updateCheck(const std::filesystem::path& directory) noexcept {
    const nlohmann::json facts = readFacts(directory);
    auto at = integerMember(facts, "updateCheckedAtUnix");
    auto available = booleanMember(facts, "updateAvailable");
    // Both members are needed; one without the other counts as no check at all.
    if (!at || !available) return std::nullopt;
    return UpdateCheck{fromUnix(*at), *available};
}

void recordUpdateDecline(UpdateDeclineReason reason, const std::filesystem::path& directory) noexcept {
    mutate(directory, [&](nlohmann::json& facts) {
        const std::string text(rawValue(reason));
        auto found = facts.find("updateDecline");
        // Recording the reason already stored changes nothing, so the file is not rewritten.
        if (found != facts.end() && found->is_string() && found->get<std::string>() == text) return false;
        facts["updateDecline"] = text;
        return true;
    });
}

void clearUpdateDecline(const std::filesystem::path& directory) noexcept {
    // erase() gives the number of members removed, so the file is written only if a reason was
    // there.
    mutate(directory, [](nlohmann::json& facts) { return facts.erase("updateDecline") > 0; });
}

std::optional<UpdateDeclineReason> updateDecline(const std::filesystem::path& directory) noexcept {
    const nlohmann::json facts = readFacts(directory);
    auto found = facts.find("updateDecline");
    if (found == facts.end() || !found->is_string()) return std::nullopt;
    return fromRawValue<UpdateDeclineReason>(found->get<std::string>());
}

// Answers the largest of the caller's own footprint and the stored ones, and records the caller's
// own on the way. With 240 stored for the daemon and an app calling with 180, 180 is stored under
// "app" and the answer is 240.
std::optional<std::int64_t> peakFootprintMB(std::optional<std::int64_t> ownFootprintMB, Role role,
                                            const std::filesystem::path& directory) noexcept {
    // Filled inside the locked change and used after it. If the lock cannot be taken it stays
    // empty, and the answer is the caller's own figure.
    std::map<std::string, std::int64_t> footprints;
    mutate(directory, [&](nlohmann::json& facts) {
        footprints.clear();
        if (auto stored = facts.find("footprintMB"); stored != facts.end() && stored->is_object()) {
            for (auto entry = stored->begin(); entry != stored->end(); ++entry) {
                if (auto value = integerMember(*stored, entry.key())) footprints[entry.key()] = *value;
            }
        }
        // Without a figure of its own the caller just reads, and the file is left alone.
        if (!ownFootprintMB) return false;
        const std::string key = role == Role::daemon ? "daemon" : "app";
        if (auto known = footprints.find(key); known != footprints.end()) {
            // A change of at most 1 MB is not worth a write. With 200 stored, 201 gives -1 and is
            // skipped, while 202 gives -2 and is written. The skipped 201 still counts towards the
            // answer below.
            const std::int64_t difference = known->second - *ownFootprintMB;
            if (difference >= -1 && difference <= 1) return false;
        }
        // The new figure replaces the old one even when it is smaller, so the peak is taken across
        // the roles' latest figures and not over time. Entries that were not integers never
        // entered the map and are dropped by this rewrite.
        footprints[key] = *ownFootprintMB;
        nlohmann::json stored = nlohmann::json::object();
        for (const auto& [name, value] : footprints) stored[name] = value;
        facts["footprintMB"] = std::move(stored);
        return true;
    });
    // Stays empty when the caller gave no figure and none is stored.
    std::optional<std::int64_t> peak = ownFootprintMB;
    for (const auto& entry : footprints) {
        if (!peak || entry.second > *peak) peak = entry.second;
    }
    return peak;
}

void recordAssistSubstrate(bool tunnelUp, std::optional<bool> serverUp, std::optional<bool> keptAwake, BridgeDate now,
                           const std::filesystem::path& directory) noexcept {
    mutate(directory, [&](nlohmann::json& facts) {
        if (auto stored = facts.find("assistSubstrate"); stored != facts.end() && stored->is_object()) {
            const auto at = integerMember(*stored, "atUnix");
            // Optionals are compared whole, so an unknown state equals a missing member but
            // differs from a stored false.
            const bool same = booleanMember(*stored, "tunnelUp") == std::optional<bool>(tunnelUp) &&
                              booleanMember(*stored, "serverUp") == serverUp && booleanMember(*stored, "keptAwake") == keptAwake;
            // An unchanged state is still written again once it is old enough, to renew the time
            // that assistSubstrate() judges freshness by. A stored time later than now gives a
            // negative age and counts as recent.
            if (same && at && now - fromUnix(*at) < std::chrono::seconds(substrateRefreshSeconds)) return false;
        }
        // Built from nothing, so an earlier serverUp or keptAwake does not linger when the new
        // measurement does not know it.
        nlohmann::json measurement = nlohmann::json::object();
        measurement["tunnelUp"] = tunnelUp;
        measurement["atUnix"] = unixSeconds(now);
        if (serverUp) measurement["serverUp"] = *serverUp;
        if (keptAwake) measurement["keptAwake"] = *keptAwake;
        facts["assistSubstrate"] = std::move(measurement);
        return true;
    });
}

std::optional<AssistSubstrate> assistSubstrate(BridgeDate now, const std::filesystem::path& directory) noexcept {
    const nlohmann::json facts = readFacts(directory);
    auto stored = facts.find("assistSubstrate");
    if (stored == facts.end() || !stored->is_object()) return std::nullopt;
    auto tunnelUp = booleanMember(*stored, "tunnelUp");
    auto at = integerMember(*stored, "atUnix");
    if (!tunnelUp || !at) return std::nullopt;
    // An age of exactly substrateFreshSeconds still counts as fresh; anything beyond it is
    // reported as no measurement, not as a tunnel that is down.
    if (now - fromUnix(*at) > std::chrono::seconds(substrateFreshSeconds)) return std::nullopt;
    // A missing serverUp or keptAwake is passed on as unknown, not as false.
    return AssistSubstrate{*tunnelUp, booleanMember(*stored, "serverUp"), booleanMember(*stored, "keptAwake"), fromUnix(*at)};
}

}  // namespace vantle::PeerFactsStore
