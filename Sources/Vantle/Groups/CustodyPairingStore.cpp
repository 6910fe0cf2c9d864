/*
 * Keeps pairing documents as JSON files, one per document kind and ceremony id, in a folder that
 * each operation opens afresh. A save turns the typed document into a JSON tree, changes its dates
 * from ISO text to seconds since 2001, and renders it with a fixed layout. The bytes are then
 * compared with any file of that name: equal bytes make the save a success without a write,
 * different ones a conflict, so a stored record is never replaced. Loading runs the date step
 * backwards and returns plain JSON for the typed decoders. Since equality is judged on bytes, a
 * change to the layout or the date form would make records already on disk conflict with a
 * repeated save of the same document.
 */
#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Groups/GroupsError.h"

#include "VantleDocuments/StrictJSONWriter.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace vantle {

namespace {

using Kind = CustodyPairingStore::RecordKind;

// A record is a few kilobytes; anything near this is not one of ours.
constexpr std::size_t maximumRecordBytes = 1 << 20;

// 2001-01-01T00:00:00Z in seconds since 1970: the reference date of the file form's dates.
constexpr std::int64_t referenceDateSince1970 = 978307200;
// The dates a BridgeDate can hold lie within about 292 years of 1970; a stored number beyond
// them is no date of ours.
constexpr double farthestSecondsSince1970 = 9.0e9;

const char* storeSentence(CustodyPairingStoreError::Case c) {
    switch (c) {
    case CustodyPairingStoreError::Case::conflict: return "A different custody-pairing record already exists for this ceremony.";
    case CustodyPairingStoreError::Case::invalidPath: return "The custody-pairing record path is not a protected regular file.";
    }
    // Reached only by a value outside the enumerators, so that every path returns a sentence.
    return "The custody-pairing record path is not a protected regular file.";
}

[[noreturn]] void refuse(CustodyPairingStoreError::Case c) { throw CustodyPairingStoreError(c); }

// The date members of each kind's document, nested documents included.
std::vector<nlohmann::json::json_pointer> datePointers(Kind kind) {
    // Both date conversions walk this one list, which keeps them symmetrical. A date member left
    // out would stay ISO text in the file, and a number found there on loading would reach the
    // decoder unconverted.
    switch (kind) {
    case Kind::offer: return {nlohmann::json::json_pointer("/createdAt"), nlohmann::json::json_pointer("/expiresAt")};
    case Kind::responderConfirmation: return {nlohmann::json::json_pointer("/confirmedAt")};
    case Kind::receipt:
        return {nlohmann::json::json_pointer("/finalizedAt"), nlohmann::json::json_pointer("/offer/createdAt"),
                nlohmann::json::json_pointer("/offer/expiresAt"), nlohmann::json::json_pointer("/responderConfirmation/confirmedAt"),
                nlohmann::json::json_pointer("/initiatorConfirmation/confirmedAt")};
    }
    return {};
}

// Bridge form → file form: each ISO date becomes whole seconds since 2001 (the documents carry
// whole seconds, so nothing is lost and the number is an integer).
void datesToSeconds(Kind kind, nlohmann::json& document) {
    for (const auto& pointer : datePointers(kind)) {
        // A missing member, a non-string or text that does not parse as a date is written as it
        // stands; this step never fails a save by itself.
        if (!document.contains(pointer) || !document.at(pointer).is_string()) continue;
        auto date = BridgeJSON::parseDate(document.at(pointer).get<std::string>());
        if (!date) continue;
        // Floor rounds to the earlier second, also for times before 1970. Example:
        // 2001-01-01T00:01:00Z is 978307260 since 1970, so 60 is stored.
        const auto since1970 = std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count();
        document.at(pointer) = static_cast<std::int64_t>(since1970 - referenceDateSince1970);
    }
}

// File form → bridge form, for the documents' own decoders. A number that is no date the clock
// can hold is corrupt; anything but a number is left for the decoder to refuse.
void secondsToDates(Kind kind, nlohmann::json& document) {
    for (const auto& pointer : datePointers(kind)) {
        if (!document.contains(pointer) || !document.at(pointer).is_number()) continue;
        const double seconds = document.at(pointer).get<double>() + static_cast<double>(referenceDateSince1970);
        // Must come before the cast below, because converting a double that does not fit the
        // clock's integer is undefined. On a nanosecond clock the limit is 9.0e18 ticks, just
        // under the 64-bit maximum of about 9.22e18. The error names the last part of the pointer,
        // such as createdAt.
        if (!std::isfinite(seconds) || std::fabs(seconds) > farthestSecondsSince1970)
            throw DocumentError(DocumentError::Case::dataCorrupted, pointer.back());
        // A fraction in the file is dropped: 60.7 becomes 978307260 since 1970, the same date as
        // 60.
        const auto since1970 =
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(std::floor(seconds)));
        document.at(pointer) = BridgeJSON::formatDate(BridgeDate(since1970));
    }
}

// "/" and UTF-8 as they are.
void appendQuoted(std::string& out, const std::string& text) {
    StrictJSONWriter::quote(text, JSONEscapeSet::canonical, [&](std::string_view piece) { out.append(piece); });
}

void appendIndent(std::string& out, std::size_t depth) { out.append(2 * depth, ' '); }

// The one writer of the file form. nlohmann's objects iterate in ascending key order, which is
// the sorted-key order of the form.
void appendValue(std::string& out, const nlohmann::json& value, std::size_t depth) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out.append("{}");
            return;
        }
        out.append("{\n");
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            // The separator goes before every member but the first, so no comma trails the last
            // one.
            if (!first) out.append(",\n");
            first = false;
            appendIndent(out, depth + 1);
            appendQuoted(out, key);
            // A space stands on both sides of the colon; it is part of the bytes that later saves
            // are compared with.
            out.append(" : ");
            appendValue(out, member, depth + 1);
        }
        out.append("\n");
        appendIndent(out, depth);
        out.append("}");
        return;
    }
    case nlohmann::json::value_t::array: {
        if (value.empty()) {
            out.append("[]");
            return;
        }
        out.append("[\n");
        for (std::size_t index = 0; index < value.size(); ++index) {
            if (index > 0) out.append(",\n");
            appendIndent(out, depth + 1);
            appendValue(out, value[index], depth + 1);
        }
        out.append("\n");
        appendIndent(out, depth);
        out.append("]");
        return;
    }
    case nlohmann::json::value_t::string: appendQuoted(out, value.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
    case nlohmann::json::value_t::number_integer: out.append(std::to_string(value.get<std::int64_t>())); return;
    // Kept apart from the signed case so that values above the signed 64-bit maximum are not
    // written as negative numbers.
    case nlohmann::json::value_t::number_unsigned: out.append(std::to_string(value.get<std::uint64_t>())); return;
    case nlohmann::json::value_t::number_float: {
        char buffer[32];
        // Gives the shortest text that reads back as the same double, whatever the locale. That
        // takes at most 24 characters, so the buffer suffices.
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        if (error != std::errc()) throw GroupsError::invalid("The custody-pairing record holds a number it cannot write.");
        out.append(buffer, end);
        return;
    }
    default: out.append("null"); return;
    }
}

// A regular file's bytes; anything else in its place answers `otherwise`.
Bytes readRegular(const HomeFolder& folder, const std::string& name, CustodyPairingStoreError::Case otherwise) {
    try {
        return folder.read(name, maximumRecordBytes);
    } catch (const PrivateFileError& error) {
        // The callers look at the entry first, but it can be swapped before this read. The same
        // case is then reported as by their own check: conflict when saving, invalidPath when
        // loading. Other read errors pass through unchanged.
        if (error.kind() == PrivateFileError::Case::notRegularFile) refuse(otherwise);
        throw;
    }
}

// Whether the record already holds exactly these bytes; nothing there: false. Anything else at
// the name is a conflict, and is left as it is.
bool holdsSameRecord(const HomeFolder& folder, const std::string& name, const Bytes& bytes) {
    auto entry = folder.entry(name);
    if (!entry) return false;
    if (!entry->isRegular()) refuse(CustodyPairingStoreError::Case::conflict);
    // Bytes are compared, not meaning: the same document with other spacing counts as a conflict.
    if (readRegular(folder, name, CustodyPairingStoreError::Case::conflict) != bytes) refuse(CustodyPairingStoreError::Case::conflict);
    return true;
}

nlohmann::json bridgeFormOf(Kind kind, const Bytes& bytes) {
    nlohmann::json document = BridgeJSON::decode(bytes);
    secondsToDates(kind, document);
    return document;
}

void requireCanonicalID(std::string_view id) {
    // A canonical UUID holds no "/", "." or upper-case letter, so it can name nothing but one file.
    if (!Uuid::isCanonicalLowercase(id)) refuse(CustodyPairingStoreError::Case::invalidPath);
}

}  // namespace

CustodyPairingStoreError::CustodyPairingStoreError(Case c) : CaseError(c, storeSentence(c)) {}

std::filesystem::path CustodyPairingStore::legacyHomeDirectory() { return UserFolders::vantleSupport() / "CustodyPairing" / "v1"; }

// Only remembers the path; the folder is first opened by an operation on records.
CustodyPairingStore::CustodyPairingStore(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

std::filesystem::path CustodyPairingStore::directory() const { return ProtectedFolder::pathOf(folder_); }

bool CustodyPairingStore::isRecordName(std::string_view name) {
    for (const auto& [kind, raw] : enumNames(Kind{})) {
        const std::string prefix = std::string(raw) + "--";
        // The subtraction cannot wrap: the prefix ends in a dash and ".json" holds none, so the
        // two cannot overlap. With a 7-character prefix, a 48-character name leaves 48 - 7 - 5 =
        // 36 characters, the length of a UUID.
        if (name.starts_with(prefix) && name.ends_with(".json") &&
            Uuid::isCanonicalLowercase(name.substr(prefix.size(), name.size() - prefix.size() - 5)))
            return true;
    }
    return false;
}

// False means only that the name starts with no known kind. Content that fails to decode leaves as
// an exception, not as false. The id and the ending of the name are not looked at here;
// isRecordName covers those.
bool CustodyPairingStore::decodesAsRecord(std::string_view name, ByteView bytes) {
    const Bytes content(bytes.begin(), bytes.end());
    for (const auto& [kind, raw] : enumNames(Kind{})) {
        if (!name.starts_with(std::string(raw) + "--")) continue;
        const nlohmann::json document = bridgeFormOf(kind, content);
        switch (kind) {
        case Kind::offer: (void)CustodyPairingOffer::decode(document); return true;
        case Kind::responderConfirmation: (void)CustodyPairingResponderConfirmation::decode(document); return true;
        case Kind::receipt: (void)CustodyPairingReceipt::decode(document); return true;
        }
    }
    return false;
}

// Puts the id in unchecked; saveRecord and loadRecord call requireCanonicalID before they build a
// name.
std::string CustodyPairingStore::recordName(RecordKind kind, std::string_view id) {
    return std::string(rawValue(kind)) + "--" + std::string(id) + ".json";
}

Bytes CustodyPairingStore::fileForm(RecordKind kind, const BridgeJSONValue& document) {
    // The round trip through encoded bytes yields an nlohmann tree, which the date step can edit
    // and which iterates with sorted keys.
    nlohmann::json tree = BridgeJSON::decode(BridgeJSON::encode(document));
    datesToSeconds(kind, tree);
    std::string out;
    appendValue(out, tree, 0);
    return Bytes(out.begin(), out.end());
}

void CustodyPairingStore::saveRecord(RecordKind kind, std::string_view id, const BridgeJSONValue& document) const {
    requireCanonicalID(id);
    const ProtectedFolder opened = ProtectedFolder::open(folder_);
    const HomeFolder& folder = opened.files();
    const Bytes bytes = fileForm(kind, document);
    const std::string name = recordName(kind, id);
    if (holdsSameRecord(folder, name, bytes)) return;
    try {
        // The final rename never replaces: a record another writer made in the meantime stays.
        folder.writeNew(name, bytes, PrivateFiles::fileMode);
    } catch (const SystemError& error) {
        if (error.errorNumber() != EEXIST) throw;
        // Another writer took the name after the check above. If it stored the same bytes, this
        // save has succeeded too; different bytes throw conflict from inside the call.
        if (holdsSameRecord(folder, name, bytes)) return;
        // Reached when the entry has disappeared again since the failed write. Nothing is known to
        // be stored, so the save must not return normally.
        refuse(CustodyPairingStoreError::Case::conflict);
    }
}

std::optional<nlohmann::json> CustodyPairingStore::loadRecord(RecordKind kind, std::string_view id) const {
    requireCanonicalID(id);
    const ProtectedFolder opened = ProtectedFolder::open(folder_);
    const HomeFolder* folder = &opened.files();
    const std::string name = recordName(kind, id);
    auto entry = folder->entry(name);
    // An absent record is an ordinary answer, while something other than a regular file under the
    // name throws.
    if (!entry) return std::nullopt;
    if (!entry->isRegular()) refuse(CustodyPairingStoreError::Case::invalidPath);
    return bridgeFormOf(kind, readRegular(*folder, name, CustodyPairingStoreError::Case::invalidPath));
}

std::vector<nlohmann::json> CustodyPairingStore::allRecords(RecordKind kind) const {
    const ProtectedFolder opened = ProtectedFolder::open(folder_);
    const HomeFolder* folder = &opened.files();
    const std::string prefix = std::string(rawValue(kind)) + "--";
    std::vector<std::string> names;
    for (std::string& name : folder->names())
        if (!name.starts_with(".") && name.starts_with(prefix) && name.ends_with(".json")) names.push_back(std::move(name));
    // The names share one prefix, so this orders the records by ceremony id, whatever order the
    // folder lists them in.
    std::sort(names.begin(), names.end());
    std::vector<nlohmann::json> records;
    for (const std::string& name : names) {
        auto entry = folder->entry(name);
        // A file that vanishes after the listing, or is not regular, ends the whole call; no
        // partial list is returned.
        if (!entry || !entry->isRegular()) refuse(CustodyPairingStoreError::Case::invalidPath);
        records.push_back(bridgeFormOf(kind, readRegular(*folder, name, CustodyPairingStoreError::Case::invalidPath)));
    }
    return records;
}

}  // namespace vantle
