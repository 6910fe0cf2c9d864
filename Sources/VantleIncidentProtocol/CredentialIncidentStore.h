#pragma once

// The credential incident register: an append-only JSON-lines file of incident events
// ("vantle.credential-incident.v1") under the user's support folder, from which each incident's
// current state is folded. The register holds facts and salted fingerprints, never values.
//
// Reading gives every readable event in file order (a line that does not decode or breaks an
// event rule is skipped, a torn last line among them), and the incidents folded from them as
// they are read (CredentialIncidentFold.h), newest discovery first.
//
// Appends come from the app and from more than one process at a time, so each one holds the
// register's store lock, writes through O_APPEND in one write call and fsyncs before it returns.
// A last line left torn by a crash is ended first, so it never swallows the new line.

#include "VantleIncidentProtocol/CredentialIncident.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"

#include <filesystem>
#include <functional>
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
    // The readable events of one incident, in file order.
    std::vector<CredentialIncidentEvent> events(std::string_view incidentId) const;
    // The incidents of the register's events (CredentialIncident::foldRegister).
    std::vector<CredentialIncident> incidents() const;
    // The fold of one incident's events; nothing when it has none or they hold no opening.
    std::optional<CredentialIncident> incident(std::string_view incidentId) const;
    // Whether the register holds an opening event of that id.
    bool exists(std::string_view incidentId) const;

    // The event validated (its refusal passes unchanged and nothing is written), then one new
    // last line. The folder is made 0700 when missing and kept at 0700, the file at 0600.
    // Throws CredentialError::invalid "An incident event encoded to more than one line",
    // SystemError (EPERM) for a register that is not this user's own single-linked file, and
    // the file system's and the lock's errors.
    void append(const CredentialIncidentEvent& event) const;
    // Every event validated and encoded first (the first refusal writes nothing), then all the
    // lines in list order under one lock and one write. An empty list touches nothing.
    void append(const std::vector<CredentialIncidentEvent>& batch) const;

    // Each readable event of a register's bytes, in file order, handed to `take` as it is decoded
    // (a line that does not decode or breaks an event rule is skipped).
    static void forEachEventOf(ByteView registerBytes, const std::function<void(CredentialIncidentEvent&&)>& take);

private:
    // Each readable event of the register, in file order; no register is no events.
    void forEachEvent(const std::function<void(CredentialIncidentEvent&&)>& take) const;

    std::filesystem::path directory_;
};

}  // namespace vantle
