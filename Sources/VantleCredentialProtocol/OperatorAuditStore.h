#pragma once

// The bounded audit of operator credential and project-key use: one JSON line per use (which
// program asked, which credential, through which lane, how it ended, when), never a value. The
// file is <Application Support>/Vantle/Audit/v1/operator-reads.jsonl; it grows by one line per
// append and, when an append brings it to the trim threshold, is rewritten to its newest `limit`
// entries. Every lane process and the app append to the same file, so each append, count and
// trim runs under the store's file lock (.operator-reads.lock beside it): a line appended
// by another process while one trims is never lost.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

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

// Where an operation hands its audit entry; the lane that runs it appends it to its store.
using OperatorAuditJournal = std::function<void(const OperatorAuditEntry&)>;

class OperatorAuditStore {
public:
    static constexpr std::size_t defaultLimit = 100;
    static constexpr std::string_view fileName = "operator-reads.jsonl";
    static constexpr std::string_view lockFileName = ".operator-reads.lock";

    // No directory: the default one. The threshold defaults to limit + limit / 2 and is never
    // below the limit.
    explicit OperatorAuditStore(std::optional<std::filesystem::path> directoryURL = std::nullopt, std::size_t limit = defaultLimit,
                                std::optional<std::size_t> trimThreshold = std::nullopt);

    // <Application Support>/Vantle/Audit/v1.
    static std::filesystem::path defaultDirectoryURL();

    const std::filesystem::path& directoryURL() const noexcept { return directoryURL_; }
    std::size_t limit() const noexcept { return limit_; }
    std::size_t trimThreshold() const noexcept { return trimThreshold_; }
    std::filesystem::path fileURL() const { return directoryURL_ / fileName; }

    // Secures the directory (0700; a symbolic link or a file in its place is refused with
    // CredentialError::io "Operator audit path is not a secure directory: <path>"), appends the
    // entry's line, sets the file to 0600 and trims when the file holds trimThreshold lines or
    // more. Throws the file system's failures.
    void append(const OperatorAuditEntry& entry) const;
    // The same, any failure swallowed: a lane's answer never depends on its audit line.
    void appendIgnoringFailure(const OperatorAuditEntry& entry) const noexcept;
    // An operation's journal that appends to a copy of this store, ignoring failures.
    OperatorAuditJournal journal() const;

    // The newest `limit` entries, newest first; lines that do not decode are skipped. A missing
    // file gives none and creates nothing. Throws when an existing file cannot be read.
    std::vector<OperatorAuditEntry> entries() const;

private:
    void secureDirectory() const;
    std::vector<OperatorAuditEntry> entriesUnlocked() const;
    void trimUnlocked() const;

    std::filesystem::path directoryURL_;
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
