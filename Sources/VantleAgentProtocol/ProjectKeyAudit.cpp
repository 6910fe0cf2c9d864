/*
 * Keeps a bounded log of audit entries, one JSON object per line. append takes an exclusive lock,
 * reads the existing lines, adds the new one, trims the oldest if there are too many and writes
 * the whole text back. entries reads the same file from its end, so the newest come first, and
 * takes no lock. Both share one line splitter and one read limit.
 */
#include "VantleAgentProtocol/ProjectKeyAudit.h"

#include "VantleAgentProtocol/ProjectKeyText.h"
#include "VantleAgentProtocol/SecureQueueFiles.h"
#include "VantleAgentProtocol/StoreFileLock.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/UserFolders.h"

namespace vantle {

namespace {

constexpr std::size_t auditReadLimit = 16 * 1024 * 1024;
constexpr std::string_view lockFileName = ".operator-reads.lock";
constexpr std::string_view lockDescription = "operator audit log";

// Splits at line feeds, dropping empty lines and keeping a last line that has no line feed:
// "a\n\nb" gives "a" and "b".
std::vector<std::string> lines(const Bytes& bytes) {
    std::vector<std::string> result;
    std::string current;
    for (std::uint8_t byte : bytes) {
        if (byte == '\n') {
            if (!current.empty()) result.push_back(std::move(current));
            // A moved-from string holds an unspecified value, so it is emptied explicitly before
            // the next line is gathered.
            current.clear();
        } else {
            current.push_back(static_cast<char>(byte));
        }
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

}  // namespace

std::string_view rawValue(ProjectKeyAuditLane lane) noexcept { return lane == ProjectKeyAuditLane::read ? "read" : "ingest"; }

std::string_view rawValue(ProjectKeyAuditOutcome outcome) noexcept {
    switch (outcome) {
    case ProjectKeyAuditOutcome::success: return "success";
    case ProjectKeyAuditOutcome::unknownCredential: return "unknown-credential";
    case ProjectKeyAuditOutcome::notStored: return "not-stored";
    case ProjectKeyAuditOutcome::keychainError: return "keychain-error";
    case ProjectKeyAuditOutcome::authenticationFailed: return "authentication-failed";
    case ProjectKeyAuditOutcome::policyRefused: return "policy-refused";
    case ProjectKeyAuditOutcome::sourceError: return "source-error";
    case ProjectKeyAuditOutcome::invalidValue: return "invalid-value";
    case ProjectKeyAuditOutcome::destinationError: return "destination-error";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "keychain-error";
}

// Stores the raw texts of lane and outcome and shortens the credential name; the caller text is
// kept at full length.
ProjectKeyAuditEntry::ProjectKeyAuditEntry(std::string caller, std::string_view credential, ProjectKeyAuditLane lane,
                                           ProjectKeyAuditOutcome outcome, BridgeDate timestamp)
    : caller(std::move(caller)), credential(ProjectKeyText::prefix(credential, credentialCharacters)),
      lane(rawValue(lane)), outcome(rawValue(outcome)), timestamp(timestamp) {}

BridgeJSONValue ProjectKeyAuditEntry::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("caller", caller);
    json.set("credential", credential);
    json.set("lane", lane);
    json.set("outcome", outcome);
    json.set("timestamp", timestamp);
    return json;
}

// Lane and outcome are accepted as whatever text the line holds, without a check against the
// enums. An exception from one of these reads makes entries pass over the line.
ProjectKeyAuditEntry ProjectKeyAuditEntry::fromJSON(const nlohmann::json& json) {
    using namespace AgentBridgeJSON;
    ProjectKeyAuditEntry entry;
    entry.caller = requiredString(json, "caller");
    entry.credential = requiredString(json, "credential");
    entry.lane = requiredString(json, "lane");
    entry.outcome = requiredString(json, "outcome");
    entry.timestamp = requiredDate(json, "timestamp");
    return entry;
}

ProjectKeyAuditLog::ProjectKeyAuditLog(std::optional<std::filesystem::path> directory, std::size_t limit)
    : directory_(directory ? std::move(*directory) : UserFolders::vantleSupport() / "Audit" / "v1"), limit_(limit) {}

void ProjectKeyAuditLog::append(const ProjectKeyAuditEntry& entry) {
    SecureQueueFiles::secureDirectory(directory_);
    const std::filesystem::path file = directory_ / fileName;
    // Reading, trimming and writing must share one lock: two appenders starting from the same
    // content would each write back their own version, and one new line would be lost.
    StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&] {
        std::vector<std::string> kept;
        if (std::optional<Bytes> bytes = PrivateFiles::readIfExists(file, auditReadLimit)) kept = lines(*bytes);
        kept.push_back(AgentBridgeJSON::encodeString(entry.toJSON()));
        // With a limit of 100 the threshold is 150: 150 lines are left alone, while the 151st cuts
        // the log to the newest 100. The gap means that trimming does not happen on each append
        // once the limit is reached.
        const std::size_t threshold = limit_ + limit_ / 2;
        if (kept.size() > threshold) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit_));
        std::string text;
        // Kept lines go back as raw text without being parsed, so a line that entries cannot
        // decode survives until it is trimmed by age.
        for (const std::string& line : kept) text.append(line).push_back('\n');
        SecureQueueFiles::writeSecure(viewOf(text), file);
    });
}

std::vector<ProjectKeyAuditEntry> ProjectKeyAuditLog::entries() const {
    const std::filesystem::path file = directory_ / fileName;
    std::optional<Bytes> bytes = PrivateFiles::readIfExists(file, auditReadLimit);
    if (!bytes) return {};
    std::vector<std::string> all = lines(*bytes);
    std::vector<ProjectKeyAuditEntry> result;
    // The limit counts decoded entries, not lines, so a skipped line takes no place and an older
    // one can fill it. The file may hold more lines than are returned, for example 150 against
    // 100.
    for (auto it = all.rbegin(); it != all.rend() && result.size() < limit_; ++it) {
        try {
            result.push_back(ProjectKeyAuditEntry::fromJSON(AgentBridgeJSON::decode(std::string_view(*it))));
        } catch (const std::exception&) {
            // A line that does not decode is skipped.
        }
    }
    return result;
}

}  // namespace vantle
