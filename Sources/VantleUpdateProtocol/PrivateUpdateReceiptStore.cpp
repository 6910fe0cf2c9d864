/*
 * Keeps receipts as one file per transaction: write() validates, creates the file and prunes the
 * folder, and find() reads one back. Both rely on the strict transaction id form, which makes the
 * file name and also marks which files belong to the store. classify() is handed to the prune to
 * date each receipt and tell rollbacks apart.
 */
#include "VantleUpdateProtocol/PrivateUpdateReceiptStore.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantleUpdateProtocol/PrivateUpdateSupervisorError.h"

#include <exception>
#include <string>

namespace vantle {

namespace {

constexpr std::string_view receiptSuffix = ".json";

// The names this store makes: a transaction id and ".json".
bool isPrivateReceiptName(std::string_view name) {
    // The suffix test runs first, so the subtraction cannot wrap on a name shorter than ".json".
    return name.ends_with(receiptSuffix) &&
           PrivateUpdateTransactionReceipt::isTransactionId(name.substr(0, name.size() - receiptSuffix.size()));
}

[[noreturn]] void storeRefused() { throw PrivateUpdateSupervisorError(PrivateUpdateSupervisorError::Case::fixedProcessFailed); }

}  // namespace

std::filesystem::path PrivateUpdateReceiptStore::defaultDirectory() {
    return UserFolders::vantleSupport() / "PrivateUpdateReceipts" / "v1";
}

void PrivateUpdateReceiptStore::write(const PrivateUpdateTransactionReceipt& receipt) const {
    receipt.validate();
    const Bytes bytes = receipt.fileBytes();
    std::optional<HomeFolder> folder;
    try {
        // Only PrivateFileError is turned into the store's refusal here; any other exception
        // reaches the caller unchanged.
        folder = HomeFolder::open(directoryPath(), PrivateFiles::directoryMode);
    } catch (const PrivateFileError&) {
        // A link, something other than a folder, or another user's folder on the way.
        storeRefused();
    }
    try {
        folder->requirePrivateMode(PrivateFiles::ModePolicy::tighten);
        VANTLE_CRASH_POINT("private-update-receipt.before-write");
        folder->writeNew(receipt.transactionId + std::string(receiptSuffix), bytes);
    } catch (const std::exception&) {
        // EEXIST leaves the first receipt as it was; any other failure removed its temporary file.
        storeRefused();
    }
    VANTLE_CRASH_POINT("private-update-receipt.before-prune");
    // Has to be set before the prune, so that the folder knows which names are this store's own.
    folder->setOwnNames(isPrivateReceiptName);
    UpdateReceiptRetention::prune(*folder, limit, classify);
}

std::optional<PrivateUpdateTransactionReceipt> PrivateUpdateReceiptStore::find(std::string_view transactionId) const noexcept {
    // Checked before the id becomes part of a file name: an accepted id holds no slash or dot, so
    // it cannot lead out of the folder.
    if (!PrivateUpdateTransactionReceipt::isTransactionId(transactionId)) return std::nullopt;
    try {
        const std::optional<HomeFolder> folder = HomeFolder::openIfExists(directoryPath());
        if (!folder) return std::nullopt;
        const std::optional<Bytes> bytes =
            folder->readIfExists(std::string(transactionId) + std::string(receiptSuffix), UpdateReceiptRetention::maximumReceiptBytes);
        if (!bytes) return std::nullopt;
        PrivateUpdateTransactionReceipt receipt = PrivateUpdateTransactionReceipt::decode(ByteView(*bytes));
        // A receipt copied or renamed to another id's file name is not an answer for that id.
        // Decoding checks only the shape, hence the validate() that follows; its exception ends as
        // nothing found.
        if (receipt.transactionId != transactionId) return std::nullopt;
        receipt.validate();
        return receipt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<UpdateReceiptRetention::Classification> PrivateUpdateReceiptStore::classify(ByteView bytes, ReferenceDate) noexcept {
    try {
        const PrivateUpdateTransactionReceipt receipt = PrivateUpdateTransactionReceipt::decode(bytes);
        // The receipt is not validated here: one that decodes but breaks a rule is still dated by
        // its own recordedAt.
        return UpdateReceiptRetention::Classification{receipt.recordedAt,
                                                      receipt.result == PrivateUpdateTransactionReceipt::Result::rollbackComplete};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantle
