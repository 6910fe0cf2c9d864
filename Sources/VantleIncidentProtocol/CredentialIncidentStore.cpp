#include "VantleIncidentProtocol/CredentialIncidentStore.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

namespace vantle {

namespace {

// The register only grows; this bounds what one read takes into memory.
constexpr std::size_t registerReadLimit = 64 * 1024 * 1024;

}  // namespace

CredentialIncidentStore::CredentialIncidentStore(std::optional<std::filesystem::path> directory)
    : directory_(directory ? std::move(*directory) : defaultDirectoryURL()) {}

std::filesystem::path CredentialIncidentStore::defaultDirectoryURL() { return UserFolders::vantleSupport() / "Incidents" / "v1"; }

std::vector<CredentialIncidentEvent> CredentialIncidentStore::events() const {
    const std::optional<Bytes> bytes = HomeFiles::readIfExists(registerURL(), registerReadLimit);
    if (!bytes) return {};
    std::vector<CredentialIncidentEvent> events;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        try {
            events.push_back(CredentialIncidentEvent::decode(BridgeJSON::decode(line)));
        } catch (const std::exception&) {
            // A torn, broken or rule-breaking line is not an event; it stays in the file.
        }
    }
    return events;
}

std::vector<CredentialIncident> CredentialIncidentStore::incidents() const { return CredentialIncident::foldRegister(events()); }

}  // namespace vantle
