#pragma once

// This machine's copies of the custody pairing documents of every ceremony it took part in: the
// offers, the responder confirmations and the receipts, one JSON file each, named by kind and
// ceremony id, in the folder "CustodyPairing/v1" of the user's protected state folder
// (ProtectedFolder.h). Signed public documents, no secret; but a stored receipt is what makes a
// device "confirmed in person" (InPersonConfirmation.h), so only the app and its lanes write here.
//
// A record is written once and never changed or removed. The first save of a kind and ceremony
// fixes its bytes; a later save of the same bytes succeeds without writing, any other bytes fail
// with `conflict`. That holds between concurrent writers too (the pairing runtime and the
// ceremony window both save): the file is made by a rename that never replaces, and a writer
// that loses the race compares the bytes that won. A stored receipt is the evidence of a
// pairing, so nothing may silently replace it.
//
// The folder is opened by descriptor without following links (0700); records are made and read
// relative to it (0600, regular files only). The store keeps no state and no lock;
// any thread may use it.
//
// File form: pretty-printed, two-space indentation, " : " between key and value, keys sorted,
// "/" unescaped, each field in its document's own encoded form except dates, which are written
// as seconds since 2001-01-01T00:00:00Z, a JSON number. The documents carry whole seconds, so a
// record loaded and saved again gives the bytes that were loaded.

#include "VantleDeviceProtocol/CustodyPairingDocuments.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantle {

enum class CustodyPairingStoreErrorCase {
    conflict,     // "A different custody-pairing record already exists for this ceremony."
    invalidPath,  // "The custody-pairing record path is not a protected regular file."
};

class CustodyPairingStoreError : public CaseError<CustodyPairingStoreErrorCase> {
public:
    explicit CustodyPairingStoreError(Case c);
};

// The three kinds of record; each one's raw name is its file-name prefix.
enum class CustodyPairingRecordKind { offer, responderConfirmation, receipt };

constexpr auto enumNames(CustodyPairingRecordKind) {
    return std::to_array<EnumName<CustodyPairingRecordKind>>({
        {CustodyPairingRecordKind::offer, "offer"},
        {CustodyPairingRecordKind::responderConfirmation, "responder-confirmation"},
        {CustodyPairingRecordKind::receipt, "receipt"},
    });
}

class CustodyPairingStore {
public:
    using RecordKind = CustodyPairingRecordKind;

    // The kind a document is stored as; only the three pairing documents have one.
    template <class Document>
    static constexpr RecordKind kindOf() {
        if constexpr (std::is_same_v<Document, CustodyPairingOffer>) {
            return RecordKind::offer;
        } else if constexpr (std::is_same_v<Document, CustodyPairingResponderConfirmation>) {
            return RecordKind::responderConfirmation;
        } else {
            static_assert(std::is_same_v<Document, CustodyPairingReceipt>, "not a custody pairing record");
            return RecordKind::receipt;
        }
    }

    static constexpr std::string_view defaultFolder = "CustodyPairing/v1";

    // The store's old place in the home, ~/.local/share/Vantle/CustodyPairing/v1 of the real user
    // (the test build's home override included): read only by the one-time adoption of its records.
    static std::filesystem::path legacyHomeDirectory();

    // The store in a folder of the protected state folder; nothing is touched here.
    explicit CustodyPairingStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));
    const std::filesystem::path& folder() const noexcept { return folder_; }
    // <state root>/<uid>/<folder>: for reports and tests; never opened by this path.
    std::filesystem::path directory() const;

    // Whether a name is a record's ("<prefix>--<canonical lowercase UUID>.json" of one kind).
    static bool isRecordName(std::string_view name);
    // Whether the bytes decode as the document of the kind the record name says; decoder errors
    // are thrown.
    static bool decodesAsRecord(std::string_view name, ByteView bytes);

    // Saves the document under its ceremony id. Throws CustodyPairingStoreError: invalidPath for
    // an id that is not a canonical lowercase UUID (before anything is touched) or a folder that
    // is not a protected folder (ProtectedStateError, ProtectedFolderError); conflict when different bytes, a link or a non-regular file
    // already hold the name (nothing is changed). File-system failures are thrown as they come.
    template <class Document>
    void save(const Document& document, std::string_view id) const {
        saveRecord(kindOf<Document>(), id, document.toJSON());
    }

    // The document saved under the id; nothing when there is none (the folder missing included).
    // Throws invalidPath for a bad id or a record that is a link or not a regular file, and the
    // decoder's errors for a file that does not decode.
    template <class Document>
    std::optional<Document> load(std::string_view id) const {
        auto record = loadRecord(kindOf<Document>(), id);
        if (!record) return std::nullopt;
        return Document::decode(*record);
    }

    // Every document of the kind, in the order of their file names; the id part of a name is
    // not checked. Hidden entries and other extensions are passed over. A link or non-regular
    // file named like a record throws invalidPath; the first error of any kind ends the call.
    template <class Document>
    std::vector<Document> records() const {
        std::vector<Document> documents;
        for (const nlohmann::json& record : allRecords(kindOf<Document>())) documents.push_back(Document::decode(record));
        return documents;
    }

    // The file's name for a kind and id: "<prefix>--<id>.json".
    static std::string recordName(RecordKind kind, std::string_view id);

    // The file form of a document's bridge JSON: the one writer of the record bytes.
    static Bytes fileForm(RecordKind kind, const BridgeJSONValue& document);

private:
    void saveRecord(RecordKind kind, std::string_view id, const BridgeJSONValue& document) const;
    // The stored record in the documents' bridge form, ready for their decoders.
    std::optional<nlohmann::json> loadRecord(RecordKind kind, std::string_view id) const;
    std::vector<nlohmann::json> allRecords(RecordKind kind) const;

    std::filesystem::path folder_;
};

}  // namespace vantle
