#pragma once

// The credential incident register: an append-only JSON-lines file of incident events
// ("vantle.credential-incident.v1") under the user's support folder, from which each incident's
// current state is folded. The register holds facts and salted fingerprints, never values.
//
// This is the reading side that the credential lanes use: every readable event in file order
// (a line that does not decode or breaks an event rule is skipped), and the incidents folded
// from them, newest discovery first.

#include "VantleIncidentProtocol/CredentialIncident.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vantle {

class CredentialIncidentStore {
public:
    static constexpr std::string_view registerFileName = "credential-incidents.jsonl";

    // Touches no file. Without a folder: defaultDirectoryURL().
    explicit CredentialIncidentStore(std::optional<std::filesystem::path> directory = std::nullopt);
    // <application support>/Vantle/Incidents/v1.
    static std::filesystem::path defaultDirectoryURL();

    const std::filesystem::path& directoryURL() const noexcept { return directory_; }
    std::filesystem::path registerURL() const { return directory_ / registerFileName; }

    // Every readable event in file order; no register is no events (nothing is created). Throws
    // the file system's errors.
    std::vector<CredentialIncidentEvent> events() const;
    // The incidents of the register's events (CredentialIncident::foldRegister).
    std::vector<CredentialIncident> incidents() const;

private:
    std::filesystem::path directory_;
};

}  // namespace vantle
