#include "Vantle/Assist/AssistTunnelFaultReceipt.h"

#include "Vantle/Assist/AssistStoreFolder.h"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

namespace vantle {

namespace {

using AssistStoreFolder::readObject;
using AssistStoreFolder::writeObject;

// A JSON number with a whole value that fits whole seconds of the clock.
std::optional<std::int64_t> wholeSeconds(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Seconds the system clock can hold (about ±292 years around 1970).
constexpr std::int64_t clockSecondsLimit = 9'000'000'000;

std::optional<BridgeDate> dateOf(std::int64_t seconds) {
    if (seconds > clockSecondsLimit || seconds < -clockSecondsLimit) return std::nullopt;
    return BridgeDate(std::chrono::seconds(seconds));
}

std::int64_t secondsOf(BridgeDate date) { return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count(); }

std::optional<AssistTunnelFaultReceipt::Record> stored(const std::optional<std::filesystem::path>& directory) {
    const std::optional<nlohmann::json> object = readObject(directory, AssistTunnelFaultReceipt::fileName);
    if (!object) return std::nullopt;
    const auto fault = object->find("fault");
    const auto grant = object->find("grantId");
    const auto at = object->find("at");
    if (fault == object->end() || grant == object->end() || at == object->end()) return std::nullopt;
    if (!fault->is_string() || !grant->is_string()) return std::nullopt;
    const auto kind = fromRawValue<AssistTunnelFault>(fault->get<std::string>());
    const auto seconds = wholeSeconds(*at);
    if (!kind || !seconds) return std::nullopt;
    const auto date = dateOf(*seconds);
    if (!date) return std::nullopt;
    return AssistTunnelFaultReceipt::Record{*kind, grant->get<std::string>(), *date};
}

}  // namespace

namespace AssistTunnelDiagnosis {

std::optional<AssistTunnelFault> classify(std::string_view stderrText) {
    std::string lowered(stderrText);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Row {
        AssistTunnelFault fault;
        std::array<std::string_view, 10> phrases;
    };
    static constexpr std::array<Row, 4> table = {{
        {AssistTunnelFault::hostKeyChanged, {"remote host identification has changed", "host key verification failed", "host key for"}},
        {AssistTunnelFault::rendezvousUnreachable,
         {"ssh: connect to host", "could not resolve hostname", "connection timed out", "operation timed out", "connection refused",
          "no route to host", "network is unreachable", "connection closed by remote host", "banner exchange",
          "kex_exchange_identification"}},
        {AssistTunnelFault::rendezvousPortBusy,
         {"remote port forwarding failed", "reverse forward request failed", "port forwarding failed for listen port"}},
        {AssistTunnelFault::keyNotInstalled,
         {"permission denied (publickey", "permission denied (", "no supported authentication methods",
          "too many authentication failures"}},
    }};
    for (const Row& row : table)
        for (std::string_view phrase : row.phrases)
            if (!phrase.empty() && lowered.find(phrase) != std::string::npos) return row.fault;
    return std::nullopt;
}

}  // namespace AssistTunnelDiagnosis

namespace AssistTunnelFaultReceipt {

void record(AssistTunnelFault fault, const std::string& grantId, BridgeDate now,
            const std::optional<std::filesystem::path>& directory) noexcept {
    try {
        if (const auto earlier = stored(directory);
            earlier && earlier->fault == fault && earlier->grantId == grantId && now - earlier->at < rewriteInterval)
            return;
        nlohmann::json object = nlohmann::json::object();
        object["fault"] = std::string(rawValue(fault));
        object["grantId"] = grantId;
        object["at"] = secondsOf(now);
        writeObject(directory, fileName, object);
    } catch (...) {
    }
}

std::optional<Record> current(BridgeDate now, const std::optional<std::filesystem::path>& directory) noexcept {
    try {
        auto receipt = stored(directory);
        if (receipt && now - receipt->at <= currentFor) return receipt;
    } catch (...) {
    }
    return std::nullopt;
}

void clear(const std::optional<std::filesystem::path>& directory) noexcept { AssistStoreFolder::removeObject(directory, fileName); }

}  // namespace AssistTunnelFaultReceipt

namespace AssistTunnelKeyOfferLedger {

std::map<std::string, BridgeDate> entries(const std::optional<std::filesystem::path>& directory) noexcept {
    std::map<std::string, BridgeDate> result;
    try {
        const std::optional<nlohmann::json> object = readObject(directory, fileName);
        if (!object) return {};
        for (const auto& [grant, value] : object->items()) {
            const auto seconds = wholeSeconds(value);
            const auto date = seconds ? dateOf(*seconds) : std::nullopt;
            if (!date) return {};
            result[grant] = *date;
        }
    } catch (...) {
        return {};
    }
    return result;
}

void recordPublished(const std::string& grantId, BridgeDate at, const std::set<std::string>& keepingGrantIds,
                     const std::optional<std::filesystem::path>& directory) noexcept {
    try {
        std::map<std::string, BridgeDate> ledger = entries(directory);
        std::erase_if(ledger, [&](const auto& entry) { return !keepingGrantIds.contains(entry.first); });
        ledger[grantId] = at;
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [grant, date] : ledger) object[grant] = secondsOf(date);
        writeObject(directory, fileName, object);
    } catch (...) {
    }
}

}  // namespace AssistTunnelKeyOfferLedger

}  // namespace vantle
