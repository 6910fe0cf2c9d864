#pragma once

// The bounded audit of operator credential and project-key use: one JSON line per use (which
// program asked, which credential, through which lane, how it ended, when), never a value. The
// file is operator-reads.jsonl in the folder "Audit/v1" of the user's protected state folder
// (ProtectedFolder.h): it is the record of who read what, so the person's other programs can
// neither drop its lines nor make it unwritable; only the app's lanes write it. It grows by one
// line per append and, when an append brings it to the trim threshold, is rewritten to its newest
// `limit` entries. Every lane process and the app append to the same file, so each append, count
// and trim runs under the store's lock (.operator-reads.lock beside it): a line appended by
// another process while one trims is never lost. An audit an older version left in the home
// (legacyHomeDirectory) is moved in once at the app's start and never read again.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include "VantlePlatform/Files/FolderWatch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class ProtectedFolder;

enum class OperatorAuditLane { read, ingest, transfer, internalOperation, identify, prove, browserDelivery, browserCapture };

constexpr auto enumNames(OperatorAuditLane) {
    return std::to_array<EnumName<OperatorAuditLane>>({
        {OperatorAuditLane::read, "read"},
        {OperatorAuditLane::ingest, "ingest"},
        {OperatorAuditLane::transfer, "transfer"},
        {OperatorAuditLane::internalOperation, "internal-operation"},
        {OperatorAuditLane::identify, "identify"},
        {OperatorAuditLane::prove, "prove"},
        {OperatorAuditLane::browserDelivery, "browser-delivery"},
        {OperatorAuditLane::browserCapture, "browser-capture"},
    });
}

enum class OperatorAuditOutcome {
    success,
    unknownCredential,
    notStored,
    keychainError,
    authenticationFailed,
    policyRefused,
    sourceError,
    invalidValue,
    destinationError,
};

constexpr auto enumNames(OperatorAuditOutcome) {
    return std::to_array<EnumName<OperatorAuditOutcome>>({
        {OperatorAuditOutcome::success, "success"},
        {OperatorAuditOutcome::unknownCredential, "unknown-credential"},
        {OperatorAuditOutcome::notStored, "not-stored"},
        {OperatorAuditOutcome::keychainError, "keychain-error"},
        {OperatorAuditOutcome::authenticationFailed, "authentication-failed"},
        {OperatorAuditOutcome::policyRefused, "policy-refused"},
        {OperatorAuditOutcome::sourceError, "source-error"},
        {OperatorAuditOutcome::invalidValue, "invalid-value"},
        {OperatorAuditOutcome::destinationError, "destination-error"},
    });
}

struct OperatorAuditEntry {
    static constexpr std::size_t maximumCredentialCharacters = 64;

    std::string caller;
    std::string credential;  // its first 64 characters
    OperatorAuditLane lane = OperatorAuditLane::read;
    OperatorAuditOutcome outcome = OperatorAuditOutcome::success;
    BridgeDate timestamp;

    OperatorAuditEntry() = default;
    OperatorAuditEntry(std::string caller, std::string_view credential, OperatorAuditLane lane, OperatorAuditOutcome outcome,
                       BridgeDate timestamp);

    static constexpr auto fields() {
        using DocumentFields::field;
        using E = OperatorAuditEntry;
        return std::make_tuple(field("caller", &E::caller), field("credential", &E::credential), field("lane", &E::lane),
                               field("outcome", &E::outcome), field("timestamp", &E::timestamp));
    }
    // {"caller","credential","lane","outcome","timestamp"} with raw texts and an ISO 8601 date.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // One line of the file, without its line feed; nothing when it does not decode. A line
    // without "lane" reads as the lane read; every other key is required.
    static std::optional<OperatorAuditEntry> fromLine(std::string_view line);

    friend bool operator==(const OperatorAuditEntry&, const OperatorAuditEntry&) = default;
};

// What the audit keeps of lines a trim took out: for each credential, how many and the first and
// last of their times, so that lines of other credentials pushing a credential's own out of the
// bound show as a count instead of vanishing. One line of the file:
// {"count","credential","first","kind":"trimmed","last"}; a line without "caller" and "outcome",
// which entry readers pass over. A catalog credential's count is never merged; an empty
// credential stands for the other credentials whose counts were merged when more than `limit` of
// them had one. Reads of names that are not stored are counted apart (OperatorAuditUnstored).
struct OperatorAuditTrimmed {
    std::string credential;
    std::uint64_t count = 0;
    BridgeDate first;
    BridgeDate last;

    BridgeJSONValue toJSON() const;
    static std::optional<OperatorAuditTrimmed> fromLine(std::string_view line);
    // "412 earlier reads, first 2026-12-01T10:00:00Z, last 2026-12-02T11:00:00Z"
    std::string sentence() const;
    friend bool operator==(const OperatorAuditTrimmed&, const OperatorAuditTrimmed&) = default;
};

// The trimmed lines of names that name nothing stored (lines whose lane refused the name as an
// unknown credential), all counted as one, so that made-up names take one place
// and push no credential's count out. One line of the file: {"count","first","kind":"unstored","last"}.
struct OperatorAuditUnstored {
    std::uint64_t count = 0;
    BridgeDate first;
    BridgeDate last;

    BridgeJSONValue toJSON() const;
    static std::optional<OperatorAuditUnstored> fromLine(std::string_view line);
    // "320 reads of names that are not stored, first <first>, last <last>"
    std::string sentence() const;
    friend bool operator==(const OperatorAuditUnstored&, const OperatorAuditUnstored&) = default;
};

// Operations whose line could not be written (a full file system), counted where the audit
// could still write in place and recorded by the next append that succeeds, with the catalog
// credentials among them and whether a project key was. Lines of names the lane refused as
// unknown hand out nothing and are not counted, so made-up names cannot bury a real read in the
// count. One line of the file: {"count",["credentials",]"first","kind":"unrecorded","last"
// [,"projectKey":true]}.
struct OperatorAuditGap {
    std::uint64_t count = 0;
    BridgeDate first;
    BridgeDate last;
    std::vector<std::string> credentials;  // catalog names, sorted
    bool projectKey = false;

    BridgeJSONValue toJSON() const;
    static std::optional<OperatorAuditGap> fromLine(std::string_view line);
    // "3 operations went unrecorded by the operator audit between <first> and <last>", then
    // ", among them reads of hetzner-cloud-token, npm-publish-token and a project key" when any.
    std::string sentence() const;
    friend bool operator==(const OperatorAuditGap&, const OperatorAuditGap&) = default;
};

struct OperatorAuditSummary {
    std::vector<OperatorAuditTrimmed> trimmed;  // by credential
    std::optional<OperatorAuditUnstored> unstored;
    std::vector<OperatorAuditGap> gaps;  // oldest first
    const OperatorAuditTrimmed* trimmedOf(std::string_view credential) const noexcept;
    // The count of the credentials whose counts were merged (the empty name); null when none were.
    const OperatorAuditTrimmed* merged() const noexcept { return trimmedOf(""); }
};

// The whole file at one moment: every entry line it holds, newest first, and its summary. Read
// at once, so that no line a trim moves from the entries into a count between two reads is
// missed by both.
struct OperatorAuditContents {
    std::vector<OperatorAuditEntry> entries;
    OperatorAuditSummary summary;
};

// Where an operation hands its audit entry; the lane that runs it appends it to its store. True
// when the entry was written: the append is best effort, and a receipt says when it was not.
using OperatorAuditJournal = std::function<bool(const OperatorAuditEntry&)>;

class OperatorAuditStore {
public:
    static constexpr std::size_t defaultLimit = 100;
    // decision OPR-20
    static constexpr std::string_view defaultFolder = "Audit/v1";
    static constexpr std::string_view fileName = "operator-reads.jsonl";
    static constexpr std::string_view lockFileName = ".operator-reads.lock";
    // The gaps kept; older ones merge into the oldest kept.
    static constexpr std::size_t keptGaps = 10;

    // The audit in a folder of the protected state folder (tests name their own). The threshold
    // defaults to limit + limit / 2 and is never below the limit. Touches nothing.
    explicit OperatorAuditStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder),
                                std::size_t limit = defaultLimit, std::optional<std::size_t> trimThreshold = std::nullopt);

    // Where older versions kept the audit: <Application Support>/Vantle/Audit/v1. Read only by the
    // one-time move at the app's start.
    static std::filesystem::path legacyHomeDirectory();
    // Whether the bytes are an audit file: at most its bound, every line an entry (a last line a
    // crash cut short passed over). For the one-time move.
    static bool decodesAsAudit(ByteView bytes);

    // <state root>/<uid>/<folder> and the file in it: for reports and tests; never opened by these
    // paths.
    std::filesystem::path directoryPath() const;
    std::size_t limit() const noexcept { return limit_; }
    std::size_t trimThreshold() const noexcept { return trimThreshold_; }
    std::filesystem::path filePath() const { return directoryPath() / fileName; }
    // Puts the audit's folder (made 0700 when missing) under `watch`, so that an idle reader
    // hears of each line a lane appends instead of looking on a timer. False when it cannot be.
    bool watchWith(FolderWatch& watch) const noexcept;

    // Opens the protected folder (made 0700 when missing; a link in its place is refused with
    // ProtectedFolderError), appends the entry's line under the lock (the file 0600, this user's
    // own with one link, fsynced) and trims when the file holds trimThreshold entry lines or more;
    // the trim counts, per credential, the lines it takes out. An append that fails once the lock
    // is held is counted in the lock file, written in place so that a full file system does not
    // stop it, and the next append that succeeds writes the gap's line before its own.
    // Throws the protected folder's refusals and the file system's failures to write the line; a
    // trim that fails after it is tried again by the next append.
    void append(const OperatorAuditEntry& entry) const;
    // The same, any failure swallowed: a lane's answer never depends on its audit line. False when
    // the line could not be written, for the lanes that say so.
    bool appendIgnoringFailure(const OperatorAuditEntry& entry) const noexcept;
    // An operation's journal that appends to a copy of this store, ignoring failures; it answers
    // whether the line was written.
    OperatorAuditJournal journal() const;
    // What a receipt says when its lane's line could not be written: "The operator audit could
    // not record this <what>".
    static std::string notRecordedNote(std::string_view what);

    // The newest `limit` entries, newest first; lines that do not decode are skipped. A missing
    // folder or file gives none and creates nothing. Throws when an existing file cannot be read,
    // and ProtectedStateError when the system is not installed with its protected state.
    std::vector<OperatorAuditEntry> entries() const;
    // The counts of trimmed lines and the unrecorded gaps the file holds; none for a missing file.
    // Throws as entries().
    OperatorAuditSummary summary() const;
    // Every entry the file holds (up to the trim threshold, past the limit) and its summary, from
    // one read; for the inventories, where each line is shown or counted. Throws as entries().
    OperatorAuditContents contents() const;

private:
    // Rewrites the file without its oldest entries once it holds trimThreshold lines.
    void trim(const ProtectedFolder& folder) const;

    std::filesystem::path folder_;
    std::size_t limit_;
    std::size_t trimThreshold_;
};

class AncestorProcessNaming {
public:
    virtual ~AncestorProcessNaming() = default;
    virtual std::string callerName() const = 0;
};

// Names the program that asked: the first ancestor, at most maxHops up from selfPID, that is
// neither the app ("Vantle") nor the tool ("vantle"); "vantle" when there is none.
struct ParentChainCallerNamer final : AncestorProcessNaming {
    pid_t selfPID = 0;
    int maxHops = 4;
    std::function<std::optional<pid_t>(pid_t)> parentPID = lookupParentPID;
    std::function<std::optional<std::string>(pid_t)> processName = lookupProcessName;

    ParentChainCallerNamer(pid_t selfPID, int maxHops) : selfPID(selfPID), maxHops(maxHops) {}

    std::string callerName() const override;
    // The caller of the lane this process runs: at most 4 hops up from it.
    static std::string ofThisProcess();

    static std::optional<pid_t> lookupParentPID(pid_t pid);
    // The executable's file name; the kernel's short name when the executable is hidden.
    static std::optional<std::string> lookupProcessName(pid_t pid);
};

}  // namespace vantle
