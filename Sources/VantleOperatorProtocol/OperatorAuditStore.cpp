#include "VantleOperatorProtocol/OperatorAuditStore.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"

#include "VantleDocuments/JSONLines.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantlePlatform/Files/AppendLogFile.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Text/JoinedText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace vantle {

namespace {

// The audit file holds short lines; far more than its bound is not its own.
constexpr std::size_t maximumFileBytes = 16 * 1024 * 1024;

}  // namespace

OperatorAuditEntry::OperatorAuditEntry(std::string caller, std::string_view credential, OperatorAuditLane lane,
                                       OperatorAuditOutcome outcome, BridgeDate timestamp)
    : caller(std::move(caller)), credential(ProjectKeyText::prefix(credential, maximumCredentialCharacters)), lane(lane), outcome(outcome),
      timestamp(timestamp) {}

std::optional<OperatorAuditEntry> OperatorAuditEntry::fromLine(std::string_view line) {
    try {
        const nlohmann::json json = BridgeJSON::decode(line);
        OperatorAuditEntry entry;
        entry.caller = BridgeJSON::requiredString(json, "caller");
        entry.credential = BridgeJSON::requiredString(json, "credential");
        const auto lane = BridgeJSON::optionalString(json, "lane");
        const auto parsedLane = lane ? fromRawValue<OperatorAuditLane>(*lane) : std::optional(OperatorAuditLane::read);
        const auto outcome = fromRawValue<OperatorAuditOutcome>(BridgeJSON::requiredString(json, "outcome"));
        if (!parsedLane || !outcome) return std::nullopt;
        entry.lane = *parsedLane;
        entry.outcome = *outcome;
        entry.timestamp = BridgeJSON::requiredDate(json, "timestamp");
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

OperatorAuditStore::OperatorAuditStore(std::filesystem::path protectedFolder, std::size_t limit, std::optional<std::size_t> trimThreshold)
    : folder_(std::move(protectedFolder)), limit_(limit), trimThreshold_(std::max(trimThreshold.value_or(limit + limit / 2), limit)) {}

std::filesystem::path OperatorAuditStore::legacyHomeDirectory() { return UserFolders::vantleSupport() / "Audit" / "v1"; }

std::filesystem::path OperatorAuditStore::directoryPath() const { return ProtectedFolder::pathOf(folder_); }

bool OperatorAuditStore::decodesAsAudit(ByteView bytes) {
    if (bytes.size() > maximumFileBytes) return false;
    return JSONLines::everyWholeLineDecodes(bytes, [](std::string_view line) { return OperatorAuditEntry::fromLine(line).has_value(); });
}

bool OperatorAuditStore::appendIgnoringFailure(const OperatorAuditEntry& entry) const noexcept {
    try {
        append(entry);
        return true;
    } catch (...) {
        return false;
    }
}

OperatorAuditJournal OperatorAuditStore::journal() const {
    return [store = *this](const OperatorAuditEntry& entry) { return store.appendIgnoringFailure(entry); };
}

std::string OperatorAuditStore::notRecordedNote(std::string_view what) {
    return "The operator audit could not record this " + std::string(what);
}

namespace {

constexpr std::string_view trimmedKind = "trimmed";
constexpr std::string_view unrecordedKind = "unrecorded";
constexpr std::string_view unstoredKind = "unstored";
// The account form of a project key's item (ProjectKeyCatalog::account).
constexpr std::string_view projectKeyAccountPrefix = "project:";

// A summary line: its kind, the credential for a count of one credential's lines, and how many
// with the first and last of their times. Every kind is written and read by these two.
struct SummaryLine {
    std::optional<std::string> credential;
    std::uint64_t count = 0;
    BridgeDate first;
    BridgeDate last;
};

// {"count",["credential",]"first","kind","last"}, keys sorted.
BridgeJSONValue summaryJSON(std::string_view kind, const std::string* credential, std::uint64_t count, BridgeDate first, BridgeDate last) {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("count", count);
    if (credential != nullptr) json.set("credential", *credential);
    json.set("first", first);
    json.set("kind", kind);
    json.set("last", last);
    return json;
}

// The line as a summary of `kind` (with a credential when `named`), or nothing: another kind, an
// entry, a count below one or a missing member.
std::optional<SummaryLine> summaryOf(std::string_view line, std::string_view kind, bool named) {
    if (line.find("\"kind\"") == std::string_view::npos) return std::nullopt;
    try {
        const nlohmann::json json = BridgeJSON::decode(line);
        if (BridgeJSON::optionalString(json, "kind") != std::optional<std::string>(kind)) return std::nullopt;
        const std::int64_t count = BridgeJSON::requiredInteger(json, "count");
        if (count < 1) return std::nullopt;
        SummaryLine read;
        if (named) read.credential = BridgeJSON::requiredString(json, "credential");
        read.count = static_cast<std::uint64_t>(count);
        read.first = BridgeJSON::requiredDate(json, "first");
        read.last = BridgeJSON::requiredDate(json, "last");
        return read;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void widen(BridgeDate& first, BridgeDate& last, BridgeDate from, BridgeDate to) {
    first = std::min(first, from);
    last = std::max(last, to);
}

// The file read line by line: its entries in file order, its counts and its gaps.
struct AuditContent {
    std::vector<OperatorAuditEntry> entries;
    std::size_t entryLines = 0;  // every line that is not a summary, undecodable ones included
    OperatorAuditSummary summary;
};

AuditContent readContent(const std::optional<Bytes>& content) {
    AuditContent read;
    if (!content) return read;
    JSONLines::forEachLine(*content, [&](std::string_view line) {
        if (auto trimmed = OperatorAuditTrimmed::fromLine(line)) {
            read.summary.trimmed.push_back(std::move(*trimmed));
        } else if (auto gap = OperatorAuditGap::fromLine(line)) {
            read.summary.gaps.push_back(*gap);
        } else if (auto unstored = OperatorAuditUnstored::fromLine(line)) {
            if (read.summary.unstored) {
                read.summary.unstored->count += unstored->count;
                widen(read.summary.unstored->first, read.summary.unstored->last, unstored->first, unstored->last);
            } else {
                read.summary.unstored = *unstored;
            }
        } else {
            ++read.entryLines;
            if (auto entry = OperatorAuditEntry::fromLine(line)) read.entries.push_back(std::move(*entry));
        }
    });
    return read;
}

// The newest `limit` entries, newest first.
std::vector<OperatorAuditEntry> newestOf(std::vector<OperatorAuditEntry> inFileOrder, std::size_t limit) {
    std::reverse(inFileOrder.begin(), inFileOrder.end());
    if (inFileOrder.size() > limit) inFileOrder.resize(limit);
    return inFileOrder;
}

// Whether a trimmed line is a read of a name that names nothing stored: one its lane refused as
// an unknown credential. Those are counted together, so that names made up by the hundred take
// one place however many there are.
bool isUnstoredRead(const OperatorAuditEntry& entry) {
    return entry.outcome == OperatorAuditOutcome::unknownCredential && !OperatorCredentialCatalog::contains(entry.credential);
}

// The counts with the entries a trim takes out added, merged by credential. A catalog credential
// keeps its own count always; reads of names that are not stored add to `unstored`; past `limit`
// other credentials the ones trimmed longest ago merge into the empty name.
std::vector<OperatorAuditTrimmed> countTrimmed(std::vector<OperatorAuditTrimmed> counts, std::optional<OperatorAuditUnstored>& unstored,
                                               const std::vector<OperatorAuditEntry>& dropped, std::size_t limit) {
    std::vector<OperatorAuditTrimmed> merged;
    const auto add = [&](const std::string& credential, std::uint64_t count, BridgeDate first, BridgeDate last) {
        auto found = std::find_if(merged.begin(), merged.end(), [&](const auto& t) { return t.credential == credential; });
        if (found == merged.end()) {
            merged.push_back(OperatorAuditTrimmed{credential, count, first, last});
            return;
        }
        found->count += count;
        widen(found->first, found->last, first, last);
    };
    for (const OperatorAuditTrimmed& count : counts) add(count.credential, count.count, count.first, count.last);
    for (const OperatorAuditEntry& entry : dropped) {
        if (!isUnstoredRead(entry)) {
            add(entry.credential, 1, entry.timestamp, entry.timestamp);
        } else if (unstored) {
            ++unstored->count;
            widen(unstored->first, unstored->last, entry.timestamp, entry.timestamp);
        } else {
            unstored = OperatorAuditUnstored{1, entry.timestamp, entry.timestamp};
        }
    }
    const std::size_t keep = std::max<std::size_t>(limit, 1);
    std::vector<OperatorAuditTrimmed> catalog;
    std::vector<OperatorAuditTrimmed> named;
    OperatorAuditTrimmed other{"", 0, BridgeDate::max(), BridgeDate::min()};
    for (OperatorAuditTrimmed& count : merged) {
        if (count.credential.empty()) {
            other.count += count.count;
            widen(other.first, other.last, count.first, count.last);
        } else if (OperatorCredentialCatalog::contains(count.credential)) {
            catalog.push_back(std::move(count));
        } else {
            named.push_back(std::move(count));
        }
    }
    // The other credentials trimmed longest ago go into the unnamed count, which takes one place.
    if (named.size() + (other.count > 0 ? 1 : 0) > keep) {
        std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.last > b.last; });
        while (!named.empty() && named.size() >= keep) {
            other.count += named.back().count;
            widen(other.first, other.last, named.back().first, named.back().last);
            named.pop_back();
        }
    }
    if (other.count > 0) named.push_back(std::move(other));
    named.insert(named.end(), std::make_move_iterator(catalog.begin()), std::make_move_iterator(catalog.end()));
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.credential < b.credential; });
    return named;
}

void appendLine(Bytes& content, const BridgeJSONValue& json) {
    const Bytes encoded = BridgeJSON::encode(json);
    content.insert(content.end(), encoded.begin(), encoded.end());
    content.push_back('\n');
}

// The pending gap, kept in the lock file's first bytes in a fixed width so that counting one
// more operation overwrites the file's own block and needs no space the file system may lack.
// The record ends with a check of the rest: a record that a write cut short, and that could not
// be put back, reads as none rather than as other numbers.
struct PendingGap {
    std::uint64_t count = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::vector<std::string> credentials;  // catalog names, sorted
    bool projectKey = false;
    bool currentLayout = true;  // false for a record an earlier version wrote
};

// decision OPR-39: "unrecorded2 <count> <first> <last> <project key 0|1> <names> <check>", the
// names the catalog credentials among the operations, joined by commas and padded with spaces.
constexpr std::size_t pendingRecordBytes = 1024;
constexpr std::size_t pendingFieldsBytes = 76;  // "unrecorded2 <count> <first> <last> <0|1>"
constexpr std::size_t pendingNamesBytes = pendingRecordBytes - pendingFieldsBytes - 1 - 17 - 1;
constexpr std::size_t pendingCheckedBytes = pendingFieldsBytes + 1 + pendingNamesBytes;
// The records of earlier versions: the count and times with a check, and before that without.
constexpr std::size_t checkedPendingRecordBytes = 96;
constexpr std::size_t earlierPendingRecordBytes = 80;
constexpr std::size_t checkedBytes = 73;  // "unrecorded <count> <first> <last>"

// FNV-1a over the record's fields.
std::uint64_t checkOf(std::string_view fields) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : fields) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool checks(const std::string& record, std::size_t checked) {
    unsigned long long check = 0;
    return std::sscanf(record.c_str() + checked, " %16llx", &check) == 1 && check == checkOf(std::string_view(record).substr(0, checked));
}

// The names field: catalog names joined by commas, then spaces; a name no longer in the catalog
// is passed over.
std::optional<std::vector<std::string>> namesOf(std::string_view field) {
    const std::size_t end = field.find_last_not_of(' ');
    std::vector<std::string> names;
    if (end == std::string_view::npos) return names;
    field = field.substr(0, end + 1);
    while (true) {
        const std::size_t comma = field.find(',');
        const std::string_view name = field.substr(0, comma);
        if (name.empty() || name.find(' ') != std::string_view::npos) return std::nullopt;
        if (OperatorCredentialCatalog::contains(name)) names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        field.remove_prefix(comma + 1);
    }
    return names;
}

std::optional<PendingGap> readPending(const FileDescriptor& lock) {
    std::array<std::uint8_t, pendingRecordBytes + 1> record{};
    const ssize_t got = AppendLogFile::readRecord(lock, record.data(), pendingRecordBytes + 1);
    if (got < 0) return std::nullopt;
    const std::string text(record.begin(), record.begin() + got);
    unsigned long long count = 0;
    long long first = 0;
    long long last = 0;
    int fieldsEnd = 0;
    PendingGap pending;
    if (text.size() == pendingRecordBytes) {
        int projectKey = 0;
        if (std::sscanf(text.c_str(), "unrecorded2 %20llu %20lld %20lld %1d%n", &count, &first, &last, &projectKey, &fieldsEnd) != 4 ||
            fieldsEnd != static_cast<int>(pendingFieldsBytes) || projectKey > 1 || text[pendingFieldsBytes] != ' ' ||
            !checks(text, pendingCheckedBytes))
            return std::nullopt;
        auto names = namesOf(std::string_view(text).substr(pendingFieldsBytes + 1, pendingNamesBytes));
        if (!names) return std::nullopt;
        pending.credentials = std::move(*names);
        pending.projectKey = projectKey == 1;
    } else if (text.size() == checkedPendingRecordBytes || text.size() == earlierPendingRecordBytes) {
        if (std::sscanf(text.c_str(), "unrecorded %20llu %20lld %20lld%n", &count, &first, &last, &fieldsEnd) != 3 ||
            fieldsEnd != static_cast<int>(checkedBytes))
            return std::nullopt;
        if (text.size() == checkedPendingRecordBytes && !checks(text, checkedBytes)) return std::nullopt;
        pending.currentLayout = false;
    } else {
        return std::nullopt;
    }
    if (count > 0 && first > last) return std::nullopt;
    pending.count = count;
    pending.first = first;
    pending.last = last;
    return pending;
}

bool writePending(const FileDescriptor& lock, const PendingGap& pending) {
    std::string names = joined(pending.credentials, ",");
    if (names.size() > pendingNamesBytes) return false;
    names.resize(pendingNamesBytes, ' ');
    std::array<char, pendingFieldsBytes + 1> fields{};
    const int length = std::snprintf(fields.data(), fields.size(), "unrecorded2 %020llu %020lld %020lld %d",
                                     static_cast<unsigned long long>(pending.count), static_cast<long long>(pending.first),
                                     static_cast<long long>(pending.last), pending.projectKey ? 1 : 0);
    if (length != static_cast<int>(pendingFieldsBytes)) return false;
    std::string record(fields.data(), pendingFieldsBytes);
    record += ' ';
    record += names;
    std::array<char, 18> check{};
    if (std::snprintf(check.data(), check.size(), " %016llx", static_cast<unsigned long long>(checkOf(record))) != 17) return false;
    record += check.data();
    record += '\n';
    if (record.size() != pendingRecordBytes) return false;
    return AppendLogFile::writeRecord(lock, viewOf(record));
}

// The pending gap with one more operation: the entry's time, its name when it is a catalog
// credential's, and whether it is a project key's.
PendingGap withOneMore(PendingGap pending, const OperatorAuditEntry& entry, std::int64_t when) {
    pending.first = pending.count == 0 ? when : std::min(pending.first, when);
    pending.last = pending.count == 0 ? when : std::max(pending.last, when);
    ++pending.count;
    if (OperatorCredentialCatalog::contains(entry.credential)) {
        const auto at = std::lower_bound(pending.credentials.begin(), pending.credentials.end(), entry.credential);
        if (at == pending.credentials.end() || *at != entry.credential) pending.credentials.insert(at, entry.credential);
    } else if (entry.credential.starts_with(projectKeyAccountPrefix)) {
        pending.projectKey = true;
    }
    return pending;
}

std::int64_t secondsOf(BridgeDate date) { return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count(); }

BridgeDate dateOf(std::int64_t seconds) { return BridgeDate(std::chrono::seconds(seconds)); }

}  // namespace

// Hand-written: a summary line carries its constant kind beside its counts, the member by which
// the entry readers pass it over; entries themselves declare their fields.
BridgeJSONValue OperatorAuditTrimmed::toJSON() const { return summaryJSON(trimmedKind, &credential, count, first, last); }

std::optional<OperatorAuditTrimmed> OperatorAuditTrimmed::fromLine(std::string_view line) {
    auto read = summaryOf(line, trimmedKind, true);
    if (!read) return std::nullopt;
    return OperatorAuditTrimmed{std::move(*read->credential), read->count, read->first, read->last};
}

std::string OperatorAuditTrimmed::sentence() const {
    return std::to_string(count) + (count == 1 ? " earlier read, first " : " earlier reads, first ") + BridgeJSON::formatDate(first) +
           ", last " + BridgeJSON::formatDate(last);
}

BridgeJSONValue OperatorAuditUnstored::toJSON() const { return summaryJSON(unstoredKind, nullptr, count, first, last); }

std::optional<OperatorAuditUnstored> OperatorAuditUnstored::fromLine(std::string_view line) {
    const auto read = summaryOf(line, unstoredKind, false);
    if (!read) return std::nullopt;
    return OperatorAuditUnstored{read->count, read->first, read->last};
}

std::string OperatorAuditUnstored::sentence() const {
    return std::to_string(count) +
           (count == 1 ? " read of a name that is not stored, first " : " reads of names that are not stored, first ") +
           BridgeJSON::formatDate(first) + ", last " + BridgeJSON::formatDate(last);
}

BridgeJSONValue OperatorAuditGap::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("count", count);
    if (!credentials.empty()) {
        BridgeJSONValue names = BridgeJSONValue::array();
        for (const std::string& name : credentials) names.append(BridgeJSONValue(name));
        json.set("credentials", std::move(names));
    }
    json.set("first", first);
    json.set("kind", unrecordedKind);
    json.set("last", last);
    if (projectKey) json.set("projectKey", true);
    return json;
}

std::optional<OperatorAuditGap> OperatorAuditGap::fromLine(std::string_view line) {
    const auto read = summaryOf(line, unrecordedKind, false);
    if (!read) return std::nullopt;
    OperatorAuditGap gap{read->count, read->first, read->last, {}, false};
    try {
        const nlohmann::json json = BridgeJSON::decode(line);
        if (const nlohmann::json* names = BridgeJSON::optionalArray(json, "credentials"))
            for (const nlohmann::json& name : *names) gap.credentials.push_back(BridgeJSON::stringValue(name));
        gap.projectKey = BridgeJSON::optionalBool(json, "projectKey").value_or(false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::sort(gap.credentials.begin(), gap.credentials.end());
    gap.credentials.erase(std::unique(gap.credentials.begin(), gap.credentials.end()), gap.credentials.end());
    return gap;
}

std::string OperatorAuditGap::sentence() const {
    std::string text = std::to_string(count) + (count == 1 ? " operation went" : " operations went") +
                       " unrecorded by the operator audit between " + BridgeJSON::formatDate(first) + " and " +
                       BridgeJSON::formatDate(last);
    std::vector<std::string> among = credentials;
    if (projectKey) among.emplace_back("a project key");
    if (among.empty()) return text;
    const std::string lastName = among.back();
    among.pop_back();
    text += ", among them reads of ";
    return text + (among.empty() ? lastName : joined(among, ", ") + " and " + lastName);
}

const OperatorAuditTrimmed* OperatorAuditSummary::trimmedOf(std::string_view credential) const noexcept {
    for (const OperatorAuditTrimmed& count : trimmed)
        if (count.credential == credential) return &count;
    return nullptr;
}

void OperatorAuditStore::append(const OperatorAuditEntry& entry) const {
    Bytes line = BridgeJSON::encode(entry.toJSON());
    line.push_back('\n');
    const ProtectedFolder folder = ProtectedFolder::open(folder_);
    const FileDescriptor lock = folder.lockFile(lockFileName);
    const std::optional<PendingGap> pending = readPending(lock);
    Bytes lines;
    if (pending && pending->count > 0)
        appendLine(lines, OperatorAuditGap{pending->count, dateOf(pending->first), dateOf(pending->last), pending->credentials,
                                           pending->projectKey}
                              .toJSON());
    lines.insert(lines.end(), line.begin(), line.end());
    try {
        AppendLogFile::appendLines(folder.files(), fileName, ByteView(lines));
    } catch (...) {
        // Counted in place; a lock file that never held its record (made on a full disk) counts
        // nothing, and the failure is the caller's either way. A name the lane refused as unknown
        // handed nothing out: counting it would only let made-up names bury a real read.
        if (pending && entry.outcome != OperatorAuditOutcome::unknownCredential)
            (void)writePending(lock, withOneMore(*pending, entry, secondsOf(entry.timestamp)));
        throw;
    }
    // The record is made while there is space, so that a later failure can be counted; a gap
    // whose line was just written is cleared. A record that cannot be cleared writes its line
    // again on the next append: counted twice rather than lost.
    if (!pending || pending->count > 0 || !pending->currentLayout) (void)writePending(lock, PendingGap{});
    // The line is recorded: a trim that fails (a disk with room for a line but not for the
    // rewrite) leaves the file as it is and is tried again by the next append.
    try {
        trim(folder);
    } catch (...) {
    }
}

void OperatorAuditStore::trim(const ProtectedFolder& folder) const {
    const std::optional<Bytes> content = folder.readOwnPrivateIfExists(fileName, maximumFileBytes);
    if (!content) return;
    // Every append looks: a file of fewer lines than the threshold holds fewer entries, and is
    // left without decoding each of its lines.
    std::size_t lines = 0;
    JSONLines::forEachLine(*content, [&](std::string_view) { ++lines; });
    if (lines < trimThreshold_) return;
    AuditContent read = readContent(content);
    if (read.entryLines < trimThreshold_) return;
    const std::size_t dropCount = read.entries.size() > limit_ ? read.entries.size() - limit_ : 0;
    const std::vector<OperatorAuditEntry> dropped(read.entries.begin(), read.entries.begin() + static_cast<std::ptrdiff_t>(dropCount));
    std::vector<OperatorAuditGap> gaps = std::move(read.summary.gaps);
    while (gaps.size() > keptGaps) {
        gaps[1].count += gaps[0].count;
        widen(gaps[1].first, gaps[1].last, gaps[0].first, gaps[0].last);
        for (std::string& name : gaps[0].credentials)
            if (!std::binary_search(gaps[1].credentials.begin(), gaps[1].credentials.end(), name))
                gaps[1].credentials.insert(std::lower_bound(gaps[1].credentials.begin(), gaps[1].credentials.end(), name), name);
        gaps[1].projectKey = gaps[1].projectKey || gaps[0].projectKey;
        gaps.erase(gaps.begin());
    }
    Bytes trimmed;
    std::optional<OperatorAuditUnstored> unstored = read.summary.unstored;
    for (const OperatorAuditTrimmed& count : countTrimmed(std::move(read.summary.trimmed), unstored, dropped, limit_))
        appendLine(trimmed, count.toJSON());
    if (unstored) appendLine(trimmed, unstored->toJSON());
    for (const OperatorAuditGap& gap : gaps) appendLine(trimmed, gap.toJSON());
    const Bytes kept = JSONLines::oldestFirstLines(newestOf(std::move(read.entries), limit_));
    trimmed.insert(trimmed.end(), kept.begin(), kept.end());
    folder.writeAtomically(fileName, ByteView(trimmed));
}

std::vector<OperatorAuditEntry> OperatorAuditStore::entries() const {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder) return {};
    return newestOf(readContent(folder->readOwnPrivateIfExists(fileName, maximumFileBytes)).entries, limit_);
}

OperatorAuditContents OperatorAuditStore::contents() const {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder) return {};
    AuditContent read = readContent(folder->readOwnPrivateIfExists(fileName, maximumFileBytes));
    std::reverse(read.entries.begin(), read.entries.end());
    return OperatorAuditContents{std::move(read.entries), std::move(read.summary)};
}

OperatorAuditSummary OperatorAuditStore::summary() const {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder) return {};
    return readContent(folder->readOwnPrivateIfExists(fileName, maximumFileBytes)).summary;
}

std::string ParentChainCallerNamer::ofThisProcess() { return ParentChainCallerNamer(ProcessIdentity::currentProcess(), 4).callerName(); }

std::string ParentChainCallerNamer::callerName() const {
    constexpr std::string_view fallback = "vantle";
    auto current = parentPID(selfPID);
    if (!current || *current < 2 || maxHops < 1) return std::string(fallback);
    for (int hop = 0; hop < maxHops; ++hop) {
        const auto name = processName(*current);
        if (name && *name != "Vantle" && *name != "vantle") return *name;
        current = parentPID(*current);
        if (!current || *current < 2) return std::string(fallback);
    }
    return std::string(fallback);
}

std::optional<pid_t> ParentChainCallerNamer::lookupParentPID(pid_t pid) { return ProcessIdentity::parentOf(pid); }

std::optional<std::string> ParentChainCallerNamer::lookupProcessName(pid_t pid) {
    if (auto path = ProcessIdentity::executablePath(pid)) {
        const std::string name = std::filesystem::path(*path).filename().string();
        if (!name.empty()) return name;
    }
    return ProcessIdentity::commandName(pid);
}

bool OperatorAuditStore::watchWith(FolderWatch& watch) const noexcept {
    try {
        const ProtectedFolder folder = ProtectedFolder::open(folder_);
        return watch.addOpened(folder.descriptor(), directoryPath());
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vantle
