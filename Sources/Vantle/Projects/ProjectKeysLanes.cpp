/*
 * Runs the single-key lanes: reading a value out, storing one value and listing the inventory.
 * Each checks its words first and returns the usage status when they are wrong, then does its work
 * through a store and the Keychain objects from the lane support. The read and ingest lanes build
 * an audit record for the project and field before they handle the value. Exceptions from the key
 * operations are turned into an error document and a failure status.
 */
#include "Vantle/Projects/ProjectKeysLanes.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Operator/Credentials/OperatorIngest.h"
#include "Vantle/Operator/Credentials/OperatorLaneAudit.h"
#include "Vantle/Operator/Credentials/OperatorReadLane.h"
#include "Vantle/Projects/ProjectKeysLaneSupport.h"
#include "Vantle/Projects/ProjectsError.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleOperatorProtocol/OperatorIngestSource.h"
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantleProjectProtocol/ProjectKeyInventory.h"
#include "VantleProjectProtocol/ProjectKeyRead.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <chrono>

namespace vantle::ProjectKeysLanes {

using namespace ProjectKeysLaneSupport;

namespace {

// Maps a read failure to the outcome kept in the audit. An invalid reference and an undeclared
// field both count as an unknown credential. The return after the switch covers a value outside
// the listed cases; leaving out a default lets compilers warn when a new case is not mapped.
OperatorAuditOutcome auditOutcome(ProjectKeyReadError::Case c) {
    switch (c) {
    case ProjectKeyReadError::Case::invalidReference: return OperatorAuditOutcome::unknownCredential;
    case ProjectKeyReadError::Case::unauthorizedProject: return OperatorAuditOutcome::policyRefused;
    case ProjectKeyReadError::Case::undeclaredField: return OperatorAuditOutcome::unknownCredential;
    case ProjectKeyReadError::Case::notStored: return OperatorAuditOutcome::notStored;
    case ProjectKeyReadError::Case::keychainFailure: return OperatorAuditOutcome::keychainError;
    case ProjectKeyReadError::Case::unusableStoredShape: return OperatorAuditOutcome::invalidValue;
    }
    return OperatorAuditOutcome::keychainError;
}

struct IngestArguments {
    std::string project;
    std::string field;
    OperatorIngestSource source;
};

IngestArguments parseIngestArguments(const std::vector<std::string>& words) {
    // Project, field and at least one source word are needed.
    if (words.size() < 3) throw ProjectsError::invalid(std::string(ingestUsage));
    IngestArguments result{words[0], words[1], {}};
    bool fromStdin = false;
    std::optional<std::string> path, pointer;
    // The loop header has no step because an option takes one word or two; each branch moves the
    // index itself.
    for (std::size_t index = 2; index < words.size();) {
        const std::string& word = words[index];
        if (word == "--from-stdin") {
            fromStdin = true;
            index += 1;
            continue;
        }
        // This guards the words[index + 1] below. With "alpha KEY --from-file" the index is 2 of 3
        // words, so it throws here. It also comes before the check for unknown options, so an
        // unknown last word is reported as lacking its argument.
        if (index + 1 >= words.size()) throw ProjectsError::invalid("Missing argument after " + word);
        // The next word is taken as it stands, even when it begins with dashes, and a repeated
        // option replaces the earlier value.
        if (word == "--from-file")
            path = words[index + 1];
        else if (word == "--json-pointer")
            pointer = words[index + 1];
        else
            throw ProjectsError::invalid("Unknown option: " + word);
        index += 2;
    }
    // The two checks together leave exactly one source; the JSON pointer is optional with either.
    if (!path && !fromStdin) throw ProjectsError::invalid(std::string(ingestUsage));
    if (path && fromStdin) throw ProjectsError::invalid("keys ingest accepts exactly one of --from-file or --from-stdin");
    result.source = path ? OperatorIngestSource::file(*path, pointer) : OperatorIngestSource::standardInput(pointer);
    return result;
}

}  // namespace

std::string terminalRefusal() { return OperatorReadLane::terminalRefusalFor("vantle keys read <project> <FIELD>"); }

int read(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3) {
        writeError(readUsage);
        return LaneExit::usage;
    }
    const std::string& project = arguments[1];
    const std::string& field = arguments[2];
    // Built before the terminal check so that a refused read is recorded too.
    const OperatorLaneAudit record(ProjectKeyCatalog::account(project, field), OperatorAuditLane::read);

    // A terminal keeps what it shows (scrollback, multiplexers, transcripts): the value goes only
    // to a pipe or a file. Nothing is read from the Keychain for a terminal.
    if (Descriptors::isTerminal(standardOutputDescriptor)) {
        record(OperatorAuditOutcome::policyRefused);
        // The 0 keeps the refusal from being cut at the default 500 characters.
        writeError(terminalRefusal(), 0);
        OperatorLaneOutput::writePlainCopyAtTerminal(terminalRefusal());
        return LaneExit::usage;
    }

    ProjectKeyStore store;
    try {
        const KeychainAccess keychain = keychainAccess();
        ProjectKeyReadOperation operation(store, *keychain.reader);
        SecretBytes value;
        // The inner block turns any other standard exception into a Keychain read error and lets a
        // ProjectKeyReadError pass unchanged, so the handler below can take the audit outcome from
        // its kind.
        try {
            value = operation.read(project, field);
        } catch (const ProjectKeyReadError&) {
            throw;
        } catch (const std::exception& error) {
            throw ProjectKeyReadError::keychainFailure(error.what());
        }
        // Recorded before the value goes out. writeValue reports no failure, so success here means
        // that the value was read, not that it was received.
        record(OperatorAuditOutcome::success);
        writeValue(value);
        return LaneExit::success;
    } catch (const ProjectKeyReadError& error) {
        record(auditOutcome(error.kind()));
        writeError(error.what());
        return LaneExit::failure;
    } catch (const std::exception& error) {
        // Reached by failures outside the inner block, such as one while the Keychain access is
        // set up.
        record(OperatorAuditOutcome::keychainError);
        writeError(ProjectKeyReadError::keychainFailure(error.what()).what());
        return LaneExit::failure;
    }
}

int ingest(const std::vector<std::string>& arguments) {
    IngestArguments parsed;
    try {
        parsed = parseIngestArguments(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    } catch (const ProjectsError& error) {
        writeError(error.what());
        return LaneExit::usage;
    } catch (const CredentialError& error) {  // the JSON pointer's form
        writeError(error.what());
        return LaneExit::usage;
    }
    // Asked before the source is read, so a run that cannot authenticate the owner takes no value
    // in.
    if (const auto unavailable = LaneDeviceOwner::unavailableReason()) {
        writeError(*unavailable);
        return LaneExit::failure;
    }
    const OperatorLaneAudit audit(ProjectKeyCatalog::account(parsed.project, parsed.field), OperatorAuditLane::ingest);

    OperatorIngestRead read;
    try {
        read = readIngestSource(parsed.source, audit);
    } catch (const std::exception& error) {
        writeError(error.what());
        return LaneExit::failure;
    }
    // A reference and not a copy: the wipe further down clears the buffer that was read.
    SecretBytes& source = read.data;

    ProjectKeyIngestReceipt receipt;
    try {
        ProjectKeyStore store;
        const KeychainAccess keychain = keychainAccess();
        // On this thread: the password dialog runs its event loop here.
        const auto authenticator = LaneDeviceOwner::authenticator();
        ProjectKeyIngestOperation operation(store, *keychain.writer, *keychain.reader, *authenticator, audit.journal());
        // The value is passed as a view into source, which therefore has to stay unwiped until
        // this call returns.
        receipt = operation.ingest(parsed.project, parsed.field, source.exposedView(), read.source, audit.caller());
    } catch (const std::exception& error) {
        writeError(error.what());
        return LaneExit::failure;
    }
    // The receipt is all that is needed from here, so the value is cleared before encoding and
    // writing.
    source.wipe();
    Bytes document;
    try {
        // A failure to encode comes after the ingest, so its failure status does not mean that the
        // value was not stored.
        document = BridgeJSON::encode(receipt.toJSON());
    } catch (const std::exception&) {
        writeError("Could not encode the project key ingest receipt");
        return LaneExit::failure;
    }
    writeDocument(std::move(document));
    return LaneExit::success;
}

// Two forms are accepted: the flag alone, or the flag, "--project" and a name. Two words, as when
// the name is missing, give the usage error.
int list(const std::vector<std::string>& arguments) {
    std::optional<std::string> project;
    if (arguments.size() == 3 && arguments[1] == "--project") {
        project = arguments[2];
    } else if (arguments.size() != 1) {
        writeError(listUsage);
        return LaneExit::usage;
    }
    // This fixed sentence replaces the text of whatever was thrown, so details of the failure do
    // not reach the output.
    constexpr std::string_view failure = "Could not read the value-free project key inventory";
    try {
        ProjectKeyStore store;
        OperatorAuditStore audit;
        const KeychainAccess keychain = keychainAccess();
        // Only the inspector is handed over, so the builder gets neither the reader nor the writer
        // of values.
        const ProjectKeyInventory inventory = ProjectKeyInventoryBuilder::build(store, *keychain.inspector, audit, project);
        writeDocument(BridgeJSON::encode(inventory.toJSON()));
        return LaneExit::success;
    } catch (const std::exception&) {
        writeError(failure);
        return LaneExit::failure;
    }
}

}  // namespace vantle::ProjectKeysLanes
