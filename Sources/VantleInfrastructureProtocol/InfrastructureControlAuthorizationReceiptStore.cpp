#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizationReceiptStore.h"

#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"
#include "VantleDocuments/JSONLines.h"
#include "VantleDocuments/StoreFileLock.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantlePlatform/Files/AppendLogFile.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <algorithm>
#include <string>

namespace vantle {

namespace {

// Receipts are short lines and the log is bounded by its limit; far more is not ours.
constexpr std::size_t maximumReceiptLogBytes = 16 * 1024 * 1024;

std::vector<InfrastructureControlAuthorizationReceipt> receiptsOf(const Bytes& content) {
    std::vector<InfrastructureControlAuthorizationReceipt> receipts;
    JSONLines::forEachLine(content, [&](std::string_view line) {
        try {
            receipts.push_back(InfrastructureControlAuthorizationReceipt::fromJSON(BridgeJSON::decode(line)));
        } catch (const std::exception&) {
            // A torn or foreign line is no receipt; the next rewrite drops it.
        }
    });
    std::reverse(receipts.begin(), receipts.end());
    return receipts;
}

HomeFolder openStoreFolder(const std::filesystem::path& directory) {
    try {
        HomeFolder folder = HomeFolder::open(directory, mode_t{0700});
        folder.requirePrivateMode(PrivateFiles::ModePolicy::tighten);
        return folder;
    } catch (const PrivateFileError& error) {
        if (error.kind() != PrivateFileError::Case::notDirectory) throw;
        throw InfrastructureControlError::io("Infrastructure-control receipt path is not a directory");
    }
}

}  // namespace

InfrastructureControlAuthorizationReceiptStore::InfrastructureControlAuthorizationReceiptStore(
    std::optional<std::filesystem::path> directoryPath, std::int64_t limit)
    : directoryPath_(directoryPath ? std::move(*directoryPath) : defaultDirectoryPath()), limit_(limit) {}

std::filesystem::path InfrastructureControlAuthorizationReceiptStore::defaultDirectoryPath() {
    return UserFolders::vantleSupport() / "InfrastructureControl" / "v1";
}

void InfrastructureControlAuthorizationReceiptStore::append(const InfrastructureControlAuthorizationReceipt& receipt) const {
    if (limit_ < 1) InfrastructureControlError::refuse("Infrastructure authorization receipt limit must be positive");

    Bytes line = BridgeJSON::encode(receipt.toJSON());
    ValueFreeDocument::assertValueFree(BridgeJSON::decode(line), "infrastructure authorization receipt");
    // The caller is the one text of a receipt taken from outside (the requesting program's name):
    // the log records facts, never values.
    if (const auto reason = ValueShapedText::refusal(receipt.caller))
        InfrastructureControlError::refuse("The infrastructure authorization receipt caller was refused because " + *reason +
                                           ". The receipt log records facts, never values.");
    line.push_back('\n');

    const HomeFolder folder = openStoreFolder(directoryPath_);
    StoreFileLock::withExclusiveLock(directoryPath_, lockFileName, "infrastructure authorization receipt log", [&] {
        AppendLogFile::appendLines(folder, fileName, line);
        VANTLE_CRASH_POINT("infrastructure-receipt.after-append");

        // The rewrite runs after every append, so the file is always the newest `limit` receipts,
        // each in the encoder's own form.
        std::vector<InfrastructureControlAuthorizationReceipt> newest = receiptsOf(folder.read(fileName, maximumReceiptLogBytes));
        if (newest.size() > static_cast<std::size_t>(limit_)) newest.resize(static_cast<std::size_t>(limit_));
        Bytes content;
        for (auto kept = newest.rbegin(); kept != newest.rend(); ++kept) {
            const Bytes encoded = BridgeJSON::encode(kept->toJSON());
            content.insert(content.end(), encoded.begin(), encoded.end());
            content.push_back('\n');
        }
        VANTLE_CRASH_POINT("infrastructure-receipt.before-rewrite");
        folder.writeAtomically(fileName, content, PrivateFiles::fileMode);
        folder.setFileMode(fileName, PrivateFiles::fileMode);
    });
}

std::vector<InfrastructureControlAuthorizationReceipt> InfrastructureControlAuthorizationReceiptStore::receipts() const {
    const std::optional<HomeFolder> folder = HomeFolder::openIfExists(directoryPath_);
    if (!folder) return {};
    const std::optional<Bytes> content = folder->readIfExists(fileName, maximumReceiptLogBytes);
    if (!content) return {};
    return receiptsOf(*content);
}

}  // namespace vantle
