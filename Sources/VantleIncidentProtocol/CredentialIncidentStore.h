#pragma once

// The credential incident register: an append-only JSON-lines file of incident events
// ("vantle.credential-incident.v1") in the folder "Incidents/v1" of the user's protected state
// folder (ProtectedFolder.h), from which each incident's current state is folded. The register
// holds facts and salted fingerprints, never values. It is the record of what happened to a
// credential, so it never lies where the person's other programs (agents among them) can write:
// only the app's lanes append to it, and the tool reads it through the app. A register an older
// version left in the home (legacyHomeDirectory) is moved in once at the app's start and never
// read again.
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

#include "VantlePlatform/Base/Bytes.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vantle {

class CredentialIncidentStore {
public:
    // decision INC-07
    static constexpr std::string_view defaultFolder = "Incidents/v1";
    static constexpr std::string_view registerFileName = "credential-incidents.jsonl";

    // The register in a folder of the protected state folder (tests name their own). Touches no
    // file.
    explicit CredentialIncidentStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));
    // Where older versions kept the register: <application support>/Vantle/Incidents/v1. Read only
    // by the one-time move at the app's start.
    static std::filesystem::path legacyHomeDirectory();
    // Whether the bytes are a register file: every whole line an event (a last line left torn by
    // a crash passed over). For the one-time move.
    static bool decodesAsRegister(ByteView bytes);

    // <state root>/<uid>/<folder> and the register in it: for reports and tests; never opened by
    // these paths.
    std::filesystem::path directoryPath() const;
    std::filesystem::path registerPath() const { return directoryPath() / registerFileName; }

    // Every readable event in file order; no folder or no register is no events (nothing is
    // created). Throws the protected folder's refusals (ProtectedStateError when not installed)
    // and the file system's errors.
    std::vector<CredentialIncidentEvent> events() const;
    // The readable events of one incident, in file order; only the lines that may name it are
    // decoded.
    std::vector<CredentialIncidentEvent> events(std::string_view incidentId) const;
    // The incidents of the register's events (CredentialIncident::foldRegister).
    std::vector<CredentialIncident> incidents() const;
    // The same incidents in the same order, as a deque filled while the fold releases its states
    // (CredentialIncidentFold::takeIncidents): for a reader that filters them in place and writes
    // them one by one, so that a large register's incidents are held once.
    std::deque<CredentialIncident> incidentsHeldOnce() const;
    // The fold of one incident's events; nothing when it has none or they hold no opening.
    std::optional<CredentialIncident> incident(std::string_view incidentId) const;
    // Whether the register holds an opening event of that id.
    bool exists(std::string_view incidentId) const;

    // The event validated (its refusal passes unchanged and nothing is written), then one new
    // last line. The protected folder is made 0700 when missing and kept at 0700, the file at
    // 0600; the lock is ".credential-incidents.lock" beside it.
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
    // The same, passing over unread every line that cannot name `text` in any of its strings
    // (nothing is passed over for an empty text): the reads of one incident.
    void forEachEventNaming(std::string_view text, const std::function<void(CredentialIncidentEvent&&)>& take) const;

    std::filesystem::path folder_;
};

}  // namespace vantle
