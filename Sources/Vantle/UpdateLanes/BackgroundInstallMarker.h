#pragma once

// The small file the background update lane leaves after a successful hand-off, so that the
// freshly installed copy, started for its launch-health check, knows the update was made while no
// tray app ran: once the supervisor has recorded the update as accepted it quits again, and the
// computer is back as it was. It names only a transaction and a time: a forged marker can at most
// make a launch-health run quit early.

#include "VantleDocuments/BridgeJSON.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantle::BackgroundInstallMarker {

inline constexpr std::int64_t freshSeconds = 3600;
// The launch side: after a consumed marker the app checks supervisorRecordedSuccess once a second,
// at most 120 times, and quits 2 s after it first answers true.
inline constexpr int successChecks = 120;
inline constexpr std::chrono::milliseconds successCheckInterval{1000};
inline constexpr std::chrono::milliseconds quitDelay{2000};

// <data folder>/Updates/v1/background-install.json.
std::filesystem::path defaultPath();

// {"createdAtUnix":<seconds>,"transactionId":"<id>"}, written atomically (0600) in its 0700 folder,
// made when missing. Throws on failure.
void write(std::string_view transactionId, BridgeDate now, const std::filesystem::path& file);

// True when the marker names this transaction and was written less than an hour before `now`
// (not after it). The file is removed whatever the answer; nothing throws.
bool consume(std::string_view transactionId, BridgeDate now, const std::filesystem::path& file) noexcept;

// True when <receipts>/<transactionId>.json is an object naming the transaction with the result
// "success". Reads only; nothing throws.
bool supervisorRecordedSuccess(std::string_view transactionId, const std::filesystem::path& receipts) noexcept;

}  // namespace vantle::BackgroundInstallMarker
