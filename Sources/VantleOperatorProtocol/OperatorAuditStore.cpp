#include "VantleOperatorProtocol/OperatorAuditStore.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"

#include "VantleDocuments/JSONLines.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Files/AppendLogFile.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <algorithm>
#include <array>
#include <cerrno>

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

// The newest `limit` entries of the file's bytes, newest first.
std::vector<OperatorAuditEntry> newestEntries(const std::optional<Bytes>& content, std::size_t limit) {
    if (!content) return {};
    std::vector<OperatorAuditEntry> entries = JSONLines::newestFirst(*content, &OperatorAuditEntry::fromLine);
    if (entries.size() > limit) entries.resize(limit);
    return entries;
}

}  // namespace

void OperatorAuditStore::append(const OperatorAuditEntry& entry) const {
    Bytes line = BridgeJSON::encode(entry.toJSON());
    line.push_back('\n');
    const ProtectedFolder folder = ProtectedFolder::open(folder_);
    const FileDescriptor lock = folder.lockFile(lockFileName);
    AppendLogFile::appendLines(folder.files(), fileName, ByteView(line));
    const std::optional<Bytes> content = folder.readOwnPrivateIfExists(fileName, maximumFileBytes);
    const auto lines = content ? static_cast<std::size_t>(std::count(content->begin(), content->end(), '\n')) : 0;
    if (lines < trimThreshold_) return;
    const Bytes trimmed = JSONLines::oldestFirstLines(newestEntries(content, limit_));
    folder.writeAtomically(fileName, ByteView(trimmed));
}

std::vector<OperatorAuditEntry> OperatorAuditStore::entries() const {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder) return {};
    return newestEntries(folder->readOwnPrivateIfExists(fileName, maximumFileBytes), limit_);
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
