#pragma once

// Why the rendezvous connector refuses this computer's reverse tunnel, read from ssh's error
// output, and the two small side files of the assist store that keep it: the latest tunnel fault
// ("assist-tunnel-fault.json", one for the whole computer) and when this computer last offered
// its tunnel key per grant ("assist-key-offers.json"). Both are best effort: a failed read reads
// as nothing, a failed write leaves the old file; each is replaced whole (0600, atomic rename),
// takes no lock, and neither operation creates the folder. Times are whole seconds since 1970.

#include "VantleAssistProtocol/AssistTunnel.h"
#include "VantleDocuments/BridgeJSON.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantle {

namespace AssistTunnelDiagnosis {
// The first phrase list (host key, unreachable, port busy, key refused) that the lower-cased
// text contains a phrase of; nothing otherwise. Never `unclassified`.
std::optional<AssistTunnelFault> classify(std::string_view stderrText);
}  // namespace AssistTunnelDiagnosis

namespace AssistTunnelFaultReceipt {

inline constexpr std::string_view fileName = "assist-tunnel-fault.json";
// The same fault of the same grant is written again only after this long.
inline constexpr std::chrono::seconds rewriteInterval{300};
// A receipt is current this long after its time.
inline constexpr std::chrono::seconds currentFor{1800};

struct Record {
    AssistTunnelFault fault = AssistTunnelFault::unclassified;
    std::string grantId;
    BridgeDate at{};
    friend bool operator==(const Record&, const Record&) = default;
};

// The folder is the assist store's when none is given. Never throws.
void record(AssistTunnelFault fault, const std::string& grantId, BridgeDate now,
            const std::optional<std::filesystem::path>& directory = std::nullopt) noexcept;
std::optional<Record> current(BridgeDate now, const std::optional<std::filesystem::path>& directory = std::nullopt) noexcept;
void clear(const std::optional<std::filesystem::path>& directory = std::nullopt) noexcept;

}  // namespace AssistTunnelFaultReceipt

namespace AssistTunnelKeyOfferLedger {

inline constexpr std::string_view fileName = "assist-key-offers.json";

// Grant id -> when its offer was last published; empty when the file is absent or damaged (one
// value that is not a whole number empties it). Never throws.
std::map<std::string, BridgeDate> entries(const std::optional<std::filesystem::path>& directory = std::nullopt) noexcept;
// Keeps the entries of `keepingGrantIds`, sets the grant's to `at` and rewrites the file. Never
// throws.
void recordPublished(const std::string& grantId, BridgeDate at, const std::set<std::string>& keepingGrantIds,
                     const std::optional<std::filesystem::path>& directory = std::nullopt) noexcept;

}  // namespace AssistTunnelKeyOfferLedger

}  // namespace vantle
