#pragma once

// Where the running app leaves its answer to a local private-update request: one receipt file per
// request id, which the command-line tool waits for. A receipt is written once and whole: it
// appears under its final name complete or not at all, and never replaces an earlier one.

#include "VantleAgentProtocol/LocalPrivateUpdateReceipt.h"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace vantle {

struct LocalPrivateUpdateReceiptStore {
    // The data folder the receipt paths are resolved against; the user's own when absent.
    std::optional<std::filesystem::path> base;
    // The most receipts kept in the folder; older ones are removed after each write, but for the
    // newest refusal (UpdateReceiptRetention).
    std::size_t limit = 100;

    // Writes the receipt (sorted keys and a line feed) at its request's receipt path in a private
    // folder, then prunes the folder to `limit` receipts, the newest kept by file time, and the
    // newest refusal with them. Throws SystemError
    // (EEXIST when that request's receipt exists already) or PrivateFileError; nothing stays
    // behind on a failure.
    void write(const LocalPrivateUpdateReceipt& receipt) const;
};

}  // namespace vantle
