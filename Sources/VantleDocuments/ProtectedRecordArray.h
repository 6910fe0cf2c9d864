#pragma once

// A registry of records kept as one JSON array in a folder of the user's protected state folder
// (ProtectedFolder.h), read and rewritten whole under the registry's lock, its records named by
// ids compared under canonical equivalence. Every operation reads the file afresh. A registry
// names its record (id, validate(), toJSON(), static decode(json)), the RuleError it throws and
// what else differs in its Rules:
//
//     struct Rules {
//         static constexpr std::string_view fileName, lockFileName;
//         // What the registry holds, in its sentences: "Could not lock the <noun> registry",
//         // "The <noun> registry has duplicate <noun> IDs".
//         static constexpr std::string_view noun;
//         static constexpr std::size_t maximumBytes;  // a larger file is not one the registry wrote
//         // The folder a write opens (ProtectedFolder::open, or a reading of its refusals).
//         static ProtectedFolder openForWriting(const std::filesystem::path& folder);
//     };
//
// Only the source of each registry includes this header.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Text/Unicode.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

template <class Record, class Error, class Rules>
struct ProtectedRecordArray {

    // A JSON array of records, each one decoding; DocumentError otherwise.
    static std::vector<Record> decodeDocument(ByteView bytes) {
        const nlohmann::json document = BridgeJSON::decode(bytes);
        if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
        std::vector<Record> records;
        records.reserve(document.size());
        for (const nlohmann::json& element : document) records.push_back(Record::decode(element));
        return records;
    }

    // Every record in file order. No folder or no file: none, nothing made and the lock not taken
    // (every start of the app and the tool reads some registry; a computer with no records keeps
    // no folder). Records are not validated here.
    static std::vector<Record> read(const std::filesystem::path& folder) {
        const std::optional<ProtectedFolder> opened = ProtectedFolder::openIfExists(folder);
        if (!opened || !opened->files().has(Rules::fileName)) return {};
        const FileDescriptor lock = lockOf(*opened);
        return load(*opened);
    }

    // The first record whose id is canonically equivalent to `id`.
    static std::optional<Record> find(const std::filesystem::path& folder, std::string_view id) {
        for (Record& stored : read(folder)) {
            if (Unicode::canonicallyEquivalent(stored.id, id)) return std::move(stored);
        }
        return std::nullopt;
    }

    // Under one hold of the lock: the stored records, `change`'s edit of them, and the file
    // replaced whole by the edited list (ids distinct, every record validated). An exception from
    // `change` leaves the file untouched and passes through.
    static void modify(const std::filesystem::path& folder, const std::function<void(std::vector<Record>&)>& change) {
        const ProtectedFolder opened = Rules::openForWriting(folder);
        const FileDescriptor lock = lockOf(opened);
        std::vector<Record> stored = load(opened);
        change(stored);
        persist(opened, stored);
    }

    // The record validated (nothing is touched when it fails), then the first stored record of
    // its id replaced in place, or the record appended.
    static void upsert(const std::filesystem::path& folder, const Record& record) {
        record.validate();
        modify(folder, [&](std::vector<Record>& stored) {
            for (Record& existing : stored) {
                if (Unicode::canonicallyEquivalent(existing.id, record.id)) {
                    existing = record;
                    return;
                }
            }
            stored.push_back(record);
        });
    }

    // Every record of another id kept; the file is written even when nothing was removed.
    static void remove(const std::filesystem::path& folder, std::string_view id) {
        modify(folder, [&](std::vector<Record>& stored) {
            std::erase_if(stored, [&](const Record& existing) { return Unicode::canonicallyEquivalent(existing.id, id); });
        });
    }

private:
    static FileDescriptor lockOf(const ProtectedFolder& folder) {
        try {
            return folder.lockFile(Rules::lockFileName);
        } catch (const ProtectedFolderError&) {
            throw Error::io("Could not lock the " + std::string(Rules::noun) + " registry");
        }
    }

    static std::vector<Record> load(const ProtectedFolder& folder) {
        const std::optional<Bytes> bytes = folder.readOwnPrivateIfExists(Rules::fileName, Rules::maximumBytes);
        if (!bytes) return {};
        return decodeDocument(ByteView(*bytes));
    }

    static void persist(const ProtectedFolder& folder, const std::vector<Record>& records) {
        std::set<std::string> ids;
        for (const Record& record : records) ids.insert(Unicode::nfc(record.id));
        if (ids.size() != records.size())
            throw Error::invalid("The " + std::string(Rules::noun) + " registry has duplicate " + std::string(Rules::noun) + " IDs");
        for (const Record& record : records) record.validate();
        const Bytes document = BridgeJSON::encode(BridgeJSON::documentArray(records));
        // A temporary file created 0600, fsync, rename: a reader sees the old file or the whole new one.
        folder.writeAtomically(Rules::fileName, ByteView(document));
    }
};

}  // namespace vantle
