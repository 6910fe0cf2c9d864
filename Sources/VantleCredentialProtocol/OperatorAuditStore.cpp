/*
 * Keeps a bounded audit log as JSON lines, oldest first, and separately names the caller of this
 * process from its chain of parents. append adds a line under an exclusive lock and, once the line
 * count reaches trimThreshold_, has trimUnlocked rewrite the file with the newest limit_ entries.
 * Between trims the file may thus hold more lines than limit_, but reading returns at most that
 * many, newest first. entries takes no lock.
 */
#include "VantleCredentialProtocol/OperatorAuditStore.h"

#include "VantleCredentialProtocol/CredentialError.h"

#include "VantleDocuments/JSONLines.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantleDocuments/StoreFileLock.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace vantle {

namespace {

// The audit file holds short lines; far more than its bound is not its own.
constexpr std::size_t maximumFileBytes = 16 * 1024 * 1024;

}  // namespace

// The credential is cut to its first maximumCredentialCharacters here; fromLine fills the members
// directly and does not cut.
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
        // A line without a lane counts as read, while a lane of unknown name makes the whole line
        // invalid.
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

// The threshold is never below the limit. With a limit of 100 and no threshold it is 150, so a
// trim leaves room for 50 more lines before the next; a given threshold of 20 is raised to 100.
OperatorAuditStore::OperatorAuditStore(std::optional<std::filesystem::path> directoryURL, std::size_t limit,
                                       std::optional<std::size_t> trimThreshold)
    : directoryURL_(directoryURL ? std::move(*directoryURL) : defaultDirectoryURL()), limit_(limit),
      trimThreshold_(std::max(trimThreshold.value_or(limit + limit / 2), limit)) {}

std::filesystem::path OperatorAuditStore::defaultDirectoryURL() { return UserFolders::vantleSupport() / "Audit" / "v1"; }

void OperatorAuditStore::secureDirectory() const {
    try {
        HomeFiles::ensureDirectory(directoryURL_);
    } catch (const PrivateFileError& error) {
        // Only this case is turned into a CredentialError; other file errors pass on unchanged.
        if (error.kind() != PrivateFileError::Case::notDirectory) throw;
        throw CredentialError::io("Operator audit path is not a secure directory: " + directoryURL_.string());
    }
}

// An exception leaving a noexcept function would end the program, so each one is caught and the
// caller goes on without the entry.
void OperatorAuditStore::appendIgnoringFailure(const OperatorAuditEntry& entry) const noexcept {
    try {
        append(entry);
    } catch (...) {
    }
}

OperatorAuditJournal OperatorAuditStore::journal() const {
    // The journal captures a copy of the store, so it may outlive the store it came from.
    return [store = *this](const OperatorAuditEntry& entry) { store.appendIgnoringFailure(entry); };
}

void OperatorAuditStore::append(const OperatorAuditEntry& entry) const {
    secureDirectory();
    // Encoding happens before the lock is taken, so an entry that fails to encode never touches
    // the file.
    Bytes line = BridgeJSON::encode(entry.toJSON());
    line.push_back('\n');
    // One lock covers append, count and trim. Otherwise a line added by another writer between a
    // trim's read and its rewrite would be lost.
    StoreFileLock::withExclusiveLock(directoryURL_, lockFileName, "operator audit log", [&] {
        const std::filesystem::path file = fileURL();
        {
            // The inner block closes the descriptor before the file is read again and perhaps
            // replaced.
            FileDescriptor out = FileDescriptor::openForAppending(file.c_str());
            if (!out.isOpen()) throw SystemError(errno, "open", file.string());
            PrivateFiles::writeAll(out.get(), line, file);
            // Set on each append, so a file that already existed with another mode gets this one
            // too.
            if (!out.setMode(PrivateFiles::fileMode)) throw SystemError(errno, "fchmod", file.string());
        }
        const auto content = HomeFiles::readIfExists(file, maximumFileBytes);
        // This counts newlines, so lines that do not decode count towards the threshold as well. A
        // trim drops them, since it writes back only decoded entries.
        const auto lines = content ? static_cast<std::size_t>(std::count(content->begin(), content->end(), '\n')) : 0;
        if (lines >= trimThreshold_) trimUnlocked();
    });
}

// The caller must hold the lock. The entries come newest first, so they are walked backwards to
// restore the file's order, to which append adds at the end.
void OperatorAuditStore::trimUnlocked() const {
    std::vector<OperatorAuditEntry> newest = entriesUnlocked();
    Bytes content;
    for (auto entry = newest.rbegin(); entry != newest.rend(); ++entry) {
        Bytes line = BridgeJSON::encode(entry->toJSON());
        content.insert(content.end(), line.begin(), line.end());
        content.push_back('\n');
    }
    HomeFiles::writeAtomically(fileURL(), content, PrivateFiles::fileMode);
}

std::vector<OperatorAuditEntry> OperatorAuditStore::entries() const { return entriesUnlocked(); }

std::vector<OperatorAuditEntry> OperatorAuditStore::entriesUnlocked() const {
    const auto content = HomeFiles::readIfExists(fileURL(), maximumFileBytes);
    std::vector<OperatorAuditEntry> entries;
    if (!content) return entries;
    JSONLines::forEachLine(*content, [&](std::string_view line) {
        if (auto entry = OperatorAuditEntry::fromLine(line)) entries.push_back(std::move(*entry));
    });
    // The reversal comes before the cut, so that resize drops the oldest. With a limit of 2, lines
    // A, B, C give C, B.
    std::reverse(entries.begin(), entries.end());
    if (entries.size() > limit_) entries.resize(limit_);
    return entries;
}

std::string ParentChainCallerNamer::ofThisProcess() { return ParentChainCallerNamer(ProcessIdentity::currentProcess(), 4).callerName(); }

// Climbs from the parent and returns the first known name that is not the program's own, asking at
// most maxHops processes. If the parent is "vantle" and its parent "zsh", the result is "zsh"; a
// process without a readable name is climbed past too.
std::string ParentChainCallerNamer::callerName() const {
    constexpr std::string_view fallback = "vantle";
    auto current = parentPID(selfPID);
    // Process 1 is the system's first process, so a parent below 2 means that no caller is left to
    // name.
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
    // The command name serves when there is no path, or when the path has no last component.
    if (auto path = ProcessIdentity::executablePath(pid)) {
        const std::string name = std::filesystem::path(*path).filename().string();
        if (!name.empty()) return name;
    }
    return ProcessIdentity::commandName(pid);
}

}  // namespace vantle
