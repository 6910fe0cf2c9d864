#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizationReceiptStore.h"

#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"
#include "VantleDocuments/JSONLines.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantlePlatform/Files/AppendLogFile.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <optional>
#include <string>

namespace vantle {

namespace {

// Receipts are short lines and the log is bounded by its limit; far more is not ours.
constexpr std::size_t maximumReceiptLogBytes = 16 * 1024 * 1024;

std::vector<InfrastructureControlAuthorizationReceipt> receiptsOf(ByteView content) {
    return JSONLines::newestFirst(content, [](std::string_view line) -> std::optional<InfrastructureControlAuthorizationReceipt> {
        try {
            return InfrastructureControlAuthorizationReceipt::fromJSON(BridgeJSON::decode(line));
        } catch (const std::exception&) {
            // A torn or foreign line is no receipt; the next rewrite drops it.
            return std::nullopt;
        }
    });
}

// The receipt's line with its line feed, or the refusal of a receipt the log may not hold.
Bytes lineOf(const InfrastructureControlAuthorizationReceipt& receipt) {
    Bytes line = BridgeJSON::encode(receipt.toJSON());
    ValueFreeDocument::assertValueFree(BridgeJSON::decode(line), "infrastructure authorization receipt");
    // The caller is the one text of a receipt taken from outside (the requesting program's name):
    // the log records facts, never values.
    if (const auto reason = ValueShapedText::refusal(receipt.caller))
        InfrastructureControlError::refuse("The infrastructure authorization receipt caller was refused because " + *reason +
                                           ". The receipt log records facts, never values.");
    line.push_back('\n');
    return line;
}

}  // namespace

InfrastructureControlAuthorizationReceiptStore::InfrastructureControlAuthorizationReceiptStore(std::filesystem::path protectedFolder,
                                                                                               std::int64_t limit)
    : folder_(std::move(protectedFolder)), limit_(limit) {}

std::filesystem::path InfrastructureControlAuthorizationReceiptStore::legacyHomeDirectory() {
    return UserFolders::vantleSupport() / "InfrastructureControl" / "v1";
}

std::filesystem::path InfrastructureControlAuthorizationReceiptStore::directoryPath() const { return ProtectedFolder::pathOf(folder_); }

bool InfrastructureControlAuthorizationReceiptStore::decodesAsReceiptLog(ByteView bytes) {
    if (bytes.size() > maximumReceiptLogBytes) return false;
    return JSONLines::everyWholeLineDecodes(bytes, [](std::string_view line) {
        try {
            (void)lineOf(InfrastructureControlAuthorizationReceipt::fromJSON(BridgeJSON::decode(line)));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

void InfrastructureControlAuthorizationReceiptStore::append(const InfrastructureControlAuthorizationReceipt& receipt) const {
    if (limit_ < 1) InfrastructureControlError::refuse("Infrastructure authorization receipt limit must be positive");
    const Bytes line = lineOf(receipt);

    const ProtectedFolder folder = ProtectedFolder::open(folder_);
    {
        const FileDescriptor lock = folder.lockFile(lockFileName);
        AppendLogFile::appendLines(folder.files(), fileName, ByteView(line));
        VANTLE_CRASH_POINT("infrastructure-receipt.after-append");

        // The rewrite runs after every append, so the file is always the newest `limit` receipts,
        // each in the encoder's own form.
        const Bytes held = folder.readOwnPrivateIfExists(fileName, maximumReceiptLogBytes).value_or(Bytes{});
        std::vector<InfrastructureControlAuthorizationReceipt> newest = receiptsOf(ByteView(held));
        if (newest.size() > static_cast<std::size_t>(limit_)) newest.resize(static_cast<std::size_t>(limit_));
        const Bytes content = JSONLines::oldestFirstLines(newest);
        VANTLE_CRASH_POINT("infrastructure-receipt.before-rewrite");
        folder.writeAtomically(fileName, ByteView(content));
    }
}

std::vector<InfrastructureControlAuthorizationReceipt> InfrastructureControlAuthorizationReceiptStore::receipts() const {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder) return {};
    const std::optional<Bytes> content = folder->readOwnPrivateIfExists(fileName, maximumReceiptLogBytes);
    if (!content) return {};
    return receiptsOf(ByteView(*content));
}

}  // namespace vantle
