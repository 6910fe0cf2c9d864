#pragma once

// The file behind each of the two invite stores (the tickets this machine issued, the access
// requests its invites asked for): one small JSON array of rows, at most 4 MiB, in the folder
// "Invites/v1" of the user's protected state folder (ProtectedFolder.h; 0700, the file 0600,
// replaced whole). Every operation, reads included, holds the store's lock, ".<lockName>.lock"
// beside the file, so the app and its lanes can share it.
//
// `Store` is the store's class, which names its `fileName` and `lockName`; `Row` its row, which
// has a static decode(json) and a toJSON().

#include "Vantle/Assist/AssistRecordFile.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

template <class Store, class Row>
class InviteRecordFile {
public:
    static constexpr std::string_view defaultFolder = "Invites/v1";

    // The store in a folder of the protected state folder. Creates and reads nothing.
    explicit InviteRecordFile(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder))
        : folder_(std::move(protectedFolder)) {}

    const std::filesystem::path& folder() const noexcept { return folder_; }

    // Whether the bytes are a document of this store (a JSON array of rows that decode).
    static bool decodes(ByteView bytes) {
        (void)rowsOf(Bytes(bytes.begin(), bytes.end()));
        return true;
    }

protected:
    using Rows = std::vector<Row>;

    static constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

    // The rows of the file's bytes, read as the assist stores read theirs; none for no file.
    // Throws DocumentError.
    static Rows rowsOf(const std::optional<Bytes>& bytes) { return AssistRecordFile::decode<Row>(bytes); }

    // Opens the protected folder, takes the store's lock and gives `body` the folder and the rows
    // as stored. With `onlyWhenStored`, a folder without the file gives the body's empty result
    // without taking the lock.
    template <class Body>
    auto withRows(bool onlyWhenStored, Body&& body) const -> decltype(body(std::declval<const ProtectedFolder&>(), Rows{})) {
        const ProtectedFolder folder = ProtectedFolder::open(folder_);
        using Result = decltype(body(folder, Rows{}));
        if (onlyWhenStored && !folder.files().has(Store::fileName)) return Result();
        const FileDescriptor lock = folder.lockFile("." + std::string(Store::lockName) + ".lock");
        return body(folder, rowsOf(folder.readOwnPrivateIfExists(Store::fileName, maximumFileBytes)));
    }

    // Replaces the file with the rows.
    static void persist(const ProtectedFolder& folder, const Rows& rows) {
        const Bytes document = BridgeJSON::encode(BridgeJSON::documentArray(rows));
        folder.writeAtomically(Store::fileName, ByteView(document));
    }

    // Appends `row` after the stored rows of other tickets that are still `live`; a row of its own
    // ticket goes. The file is rewritten.
    template <class Live>
    void appendReplacingTicket(const Row& row, Live&& live) const {
        withRows(false, [&](const ProtectedFolder& folder, Rows rows) {
            std::erase_if(rows, [&](const Row& other) { return !live(other) || other.ticketId == row.ticketId; });
            rows.push_back(row);
            persist(folder, rows);
        });
    }

private:
    std::filesystem::path folder_;
};

}  // namespace vantle
