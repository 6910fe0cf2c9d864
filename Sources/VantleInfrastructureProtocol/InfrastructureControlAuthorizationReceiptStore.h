#pragma once

// The bounded log of the authorization receipts the authorize lane issues: one sorted compact
// JSON line per receipt in <Application Support>/Vantle/InfrastructureControl/v1/
// authorization-receipts.jsonl (folder 0700, file 0600), oldest first. Each append checks that
// the receipt is value-free, appends its line and then rewrites the file to the newest `limit`
// receipts, so after a successful append the file holds at most `limit` lines that all decode.
//
// Append and rewrite run under the store's lock (.authorization-receipts.lock beside the log),
// so that a line another process appends between this one's read and its rewrite is not lost.
// A process killed part way leaves at worst a torn last line, which readers skip, the next append
// ends before writing its own line, and the next rewrite drops.

#include "VantleInfrastructureProtocol/InfrastructureControlAuthorization.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vantle {

class InfrastructureControlAuthorizationReceiptStore {
public:
    static constexpr std::int64_t defaultLimit = 500;
    static constexpr std::string_view fileName = "authorization-receipts.jsonl";
    static constexpr std::string_view lockFileName = ".authorization-receipts.lock";

    // Checks nothing and touches nothing on disk; the limit is tested on every append.
    explicit InfrastructureControlAuthorizationReceiptStore(std::optional<std::filesystem::path> directoryPath = std::nullopt,
                                                            std::int64_t limit = defaultLimit);

    // <Application Support>/Vantle/InfrastructureControl/v1.
    static std::filesystem::path defaultDirectoryPath();

    const std::filesystem::path& directoryPath() const noexcept { return directoryPath_; }
    std::int64_t limit() const noexcept { return limit_; }

    // Throws InfrastructureControlError::invalid "Infrastructure authorization receipt limit must
    // be positive" for a limit below 1, the value-free check's refusal for a receipt that names a
    // value-shaped member or whose caller text is shaped like a credential value (nothing is
    // written then), InfrastructureControlError::io "Infrastructure-control receipt path is not a
    // directory" when something else is at the folder's path, and the file system's failures.
    void append(const InfrastructureControlAuthorizationReceipt& receipt) const;

    // Every receipt the file holds, newest first; lines that do not decode are skipped. A missing
    // file gives none.
    std::vector<InfrastructureControlAuthorizationReceipt> receipts() const;

private:
    std::filesystem::path directoryPath_;
    std::int64_t limit_;
};

}  // namespace vantle
