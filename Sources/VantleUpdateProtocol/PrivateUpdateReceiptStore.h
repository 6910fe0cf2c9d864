#pragma once

// Where the update supervisor leaves the outcome of each install: one receipt file per
// transaction, "<transactionId>.json" in <data folder>/PrivateUpdateReceipts/v1 (0700 folder,
// 0600 files), reached from the home by descriptor without following a link.
//
// A receipt is written once and never rewritten: it appears under its name whole or not at all
// (a temporary file, synced, then renamed onto a free name only), so a process killed at any point
// of the write leaves no torn receipt. After each write the folder is pruned to `limit` receipts
// plus the newest rollback (UpdateReceiptRetention).

#include "VantlePlatform/Base/Bytes.h"
#include "VantleUpdateProtocol/PrivateUpdateTransactionReceipt.h"
#include "VantleUpdateProtocol/UpdateReceiptRetention.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle {

struct PrivateUpdateReceiptStore {
    static constexpr std::size_t defaultLimit = 100;

    // The receipts folder; defaultDirectory() when absent.
    std::optional<std::filesystem::path> directory;
    // How many of the newest receipts each prune keeps.
    std::size_t limit = defaultLimit;

    // UserFolders::vantleSupport() + "/PrivateUpdateReceipts/v1".
    static std::filesystem::path defaultDirectory();
    std::filesystem::path directoryPath() const { return directory ? *directory : defaultDirectory(); }

    // Validates the receipt, writes it durably under its transaction id in the folder (made 0700
    // when missing, tightened to 0700 when wider) and prunes the folder. Throws
    // PrivateUpdateSupervisorError(fixedProcessFailed) for an invalid receipt (nothing touched),
    // for a folder that is a link, not a folder or another user's, for a receipt of that id that
    // exists already (left as it was) and for a failed write (nothing left behind); a folder that
    // cannot be made throws the file system's own SystemError. The prune never fails the write.
    void write(const PrivateUpdateTransactionReceipt& receipt) const;

    // The receipt of that transaction when its file holds a whole, valid receipt of that id;
    // nothing otherwise (no folder, no file, an unreadable or foreign file, an id that is not a
    // transaction id). Never throws; writes nothing.
    std::optional<PrivateUpdateTransactionReceipt> find(std::string_view transactionId) const noexcept;

    // This store's classifier: the recorded moment of a file that decodes as a receipt, and
    // whether it is a rollback; nothing for a file that does not decode.
    static std::optional<UpdateReceiptRetention::Classification> classify(ByteView bytes, ReferenceDate modified) noexcept;
};

}  // namespace vantle
