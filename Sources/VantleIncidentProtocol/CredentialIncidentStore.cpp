#include "VantleIncidentProtocol/CredentialIncidentStore.h"

#include "VantleCredentialProtocol/CredentialError.h"
#include "VantleDocuments/JSONLines.h"
#include "VantlePlatform/Files/AppendLogFile.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <algorithm>
#include <string>

namespace vantle {

namespace {

// The register only grows; this bounds what one read takes into memory.
constexpr std::size_t registerReadLimit = 64 * 1024 * 1024;
constexpr std::string_view registerLockFileName = ".credential-incidents.lock";

// The line of one event, refused before anything is written when it would span lines.
std::string registerLine(const CredentialIncidentEvent& event) {
    std::string line = BridgeJSON::encodeString(event.toJSON());
    if (line.find('\n') != std::string::npos) throw CredentialError::invalid("An incident event encoded to more than one line");
    line.push_back('\n');
    return line;
}

}  // namespace

CredentialIncidentStore::CredentialIncidentStore(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

std::filesystem::path CredentialIncidentStore::legacyHomeDirectory() { return UserFolders::vantleSupport() / "Incidents" / "v1"; }

std::filesystem::path CredentialIncidentStore::directoryURL() const { return ProtectedFolder::pathOf(folder_); }

bool CredentialIncidentStore::decodesAsRegister(ByteView bytes) {
    if (bytes.size() > registerReadLimit) return false;
    // The last line of a register a crash cut short is not an event, and not a refusal either.
    std::size_t whole = bytes.size();
    while (whole > 0 && bytes[whole - 1] != '\n') --whole;
    bool every = true;
    JSONLines::forEachLine(bytes.first(whole), [&](std::string_view line) {
        try {
            (void)CredentialIncidentEvent::decode(BridgeJSON::decode(line));
        } catch (const std::exception&) {
            every = false;
        }
    });
    return every;
}

std::vector<CredentialIncidentEvent> CredentialIncidentStore::events() const {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder) return {};
    const std::optional<Bytes> bytes = folder->readOwnPrivateIfExists(registerFileName, registerReadLimit);
    if (!bytes) return {};
    std::vector<CredentialIncidentEvent> events;
    // One slot per line up front: growing the list would copy every event read so far.
    events.reserve(static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\n')) + 1);
    JSONLines::forEachLine(*bytes, [&](std::string_view line) {
        try {
            events.push_back(CredentialIncidentEvent::decode(BridgeJSON::decode(line)));
        } catch (const std::exception&) {
            // A torn, broken or rule-breaking line is not an event; it stays in the file.
        }
    });
    return events;
}

std::vector<CredentialIncidentEvent> CredentialIncidentStore::events(std::string_view incidentId) const {
    std::vector<CredentialIncidentEvent> all = events();
    std::erase_if(all, [&](const CredentialIncidentEvent& event) { return event.incidentId != incidentId; });
    return all;
}

std::vector<CredentialIncident> CredentialIncidentStore::incidents() const { return CredentialIncident::foldRegister(events()); }

std::optional<CredentialIncident> CredentialIncidentStore::incident(std::string_view incidentId) const {
    const std::vector<CredentialIncidentEvent> own = events(incidentId);
    if (own.empty()) return std::nullopt;
    return CredentialIncident::fold(own);
}

bool CredentialIncidentStore::exists(std::string_view incidentId) const {
    const std::vector<CredentialIncidentEvent> all = events();
    return std::any_of(all.begin(), all.end(), [&](const CredentialIncidentEvent& event) {
        return event.incidentId == incidentId && event.kind == CredentialIncidentEventKind::opened;
    });
}

void CredentialIncidentStore::append(const CredentialIncidentEvent& event) const { append(std::vector<CredentialIncidentEvent>{event}); }

void CredentialIncidentStore::append(const std::vector<CredentialIncidentEvent>& batch) const {
    if (batch.empty()) return;
    for (const CredentialIncidentEvent& event : batch) event.validate();
    std::string lines;
    for (const CredentialIncidentEvent& event : batch) lines += registerLine(event);

    const ProtectedFolder folder = ProtectedFolder::open(folder_);
    {
        const FileDescriptor lock = folder.lockFile(registerLockFileName);
        AppendLogFile::appendLines(folder.files(), registerFileName, viewOf(lines));
    }
    // A register made just now must survive a crash as a name, not only as data.
    folder.files().synchronise();
}

}  // namespace vantle
