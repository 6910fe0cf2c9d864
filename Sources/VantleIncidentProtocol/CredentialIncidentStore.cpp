#include "VantleIncidentProtocol/CredentialIncidentStore.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/JSONLines.h"
#include "VantleIncidentProtocol/CredentialIncidentFold.h"
#include "VantlePlatform/Files/AppendLogFile.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <algorithm>
#include <limits>
#include <string>

namespace vantle {

namespace {

// The register only grows, and is read a piece at a time at any size: what one read holds is
// bounded per line instead. No event the app writes comes near this (its longest texts are a few
// thousand characters); a longer line is not an event and is passed over unread, as a torn one is.
constexpr std::size_t registerLineLimit = 256 * 1024;
// What an older register adopted whole into memory may hold.
constexpr std::size_t adoptedRegisterLimit = 64 * 1024 * 1024;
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

std::filesystem::path CredentialIncidentStore::directoryPath() const { return ProtectedFolder::pathOf(folder_); }

bool CredentialIncidentStore::decodesAsRegister(ByteView bytes) {
    if (bytes.size() > adoptedRegisterLimit) return false;
    return JSONLines::everyWholeLineDecodes(bytes, [](std::string_view line) {
        try {
            (void)CredentialIncidentEvent::decodeLine(line);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

void CredentialIncidentStore::forEachEvent(const std::function<void(CredentialIncidentEvent&&)>& take) const {
    forEachEventNaming({}, take);
}

// decision INC-18
void CredentialIncidentStore::forEachEventNaming(std::string_view text, const std::function<void(CredentialIncidentEvent&&)>& take) const {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder) return;
    // Read a piece at a time and each whole line folded as it is read: what is held is the line
    // being read, never the register. A line past the bound is dropped as it grows, not held.
    std::string partial;
    bool overlong = false;
    // A line with no escape in it holds its strings as they are, so one without the text cannot
    // name it in any member and need not be decoded; a line with an escape is decoded.
    const auto mayName = [&](std::string_view line) {
        return text.empty() || line.find(text) != std::string_view::npos || line.find('\\') != std::string_view::npos;
    };
    const auto takeLine = [&](std::string_view line) {
        if (line.size() <= registerLineLimit && mayName(line)) forEachEventOf(viewOf(line), take);
    };
    const auto hold = [&](std::string_view text) {
        if (overlong) return;
        if (partial.size() + text.size() > registerLineLimit) {
            overlong = true;
            std::string().swap(partial);
            return;
        }
        partial.append(text);
    };
    const bool found =
        folder->readOwnPrivateInPiecesIfExists(registerFileName, std::numeric_limits<std::size_t>::max(), [&](ByteView piece) {
            const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
            std::size_t start = 0;
            for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
                if (overlong) {
                    overlong = false;
                } else if (partial.empty()) {
                    takeLine(text.substr(start, end - start));
                } else {
                    hold(text.substr(start, end - start));
                    if (!overlong) takeLine(partial);
                    overlong = false;
                    partial.clear();
                }
                start = end + 1;
            }
            hold(text.substr(start));
        });
    if (found && !overlong && !partial.empty()) takeLine(partial);
}

void CredentialIncidentStore::forEachEventOf(ByteView registerBytes, const std::function<void(CredentialIncidentEvent&&)>& take) {
    JSONLines::forEachLine(registerBytes, [&](std::string_view line) {
        std::optional<CredentialIncidentEvent> event;
        try {
            event = CredentialIncidentEvent::decodeLine(line);
        } catch (const std::exception&) {
            // A torn, broken or rule-breaking line is not an event; it stays in the file.
            return;
        }
        take(std::move(*event));
    });
}

std::vector<CredentialIncidentEvent> CredentialIncidentStore::events() const {
    std::vector<CredentialIncidentEvent> events;
    forEachEvent([&](CredentialIncidentEvent&& event) { events.push_back(std::move(event)); });
    return events;
}

std::vector<CredentialIncidentEvent> CredentialIncidentStore::events(std::string_view incidentId) const {
    std::vector<CredentialIncidentEvent> own;
    if (incidentId.empty()) return own;
    forEachEventNaming(incidentId, [&](CredentialIncidentEvent&& event) {
        if (event.incidentId == incidentId) own.push_back(std::move(event));
    });
    return own;
}

std::vector<CredentialIncident> CredentialIncidentStore::incidents() const {
    // Folded as read: what is kept is each incident's state, not every event of the register.
    CredentialIncidentFold fold;
    forEachEvent([&](CredentialIncidentEvent&& event) { fold.add(std::move(event)); });
    return std::move(fold).incidents();
}

std::deque<CredentialIncident> CredentialIncidentStore::incidentsHeldOnce() const {
    CredentialIncidentFold fold;
    forEachEvent([&](CredentialIncidentEvent&& event) { fold.add(std::move(event)); });
    return std::move(fold).takeIncidents();
}

std::optional<CredentialIncident> CredentialIncidentStore::incident(std::string_view incidentId) const {
    const std::vector<CredentialIncidentEvent> own = events(incidentId);
    if (own.empty()) return std::nullopt;
    return CredentialIncident::fold(own);
}

bool CredentialIncidentStore::exists(std::string_view incidentId) const {
    bool found = false;
    if (incidentId.empty()) return found;
    forEachEventNaming(incidentId, [&](CredentialIncidentEvent&& event) {
        found = found || (event.incidentId == incidentId && event.kind == CredentialIncidentEventKind::opened);
    });
    return found;
}

void CredentialIncidentStore::append(const CredentialIncidentEvent& event) const { append(std::vector<CredentialIncidentEvent>{event}); }

// decision INC-06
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
