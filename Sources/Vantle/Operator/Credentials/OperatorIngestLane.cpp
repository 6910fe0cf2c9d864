/*
 * Carries one credential value from the command line into the credential store. The arguments are
 * parsed, the source is read into memory, and an ingest operation built on a keychain writer and
 * reader does the checking, authenticating, storing and reading back. Control runs straight down
 * run, which returns an error line and a status at the first step that fails. Writer and reader
 * share one backend and one custody client, so the read-back looks where the write went. The
 * operation gets the lane audit's journal, so its entry joins the lane's own lines.
 */
#include "Vantle/Operator/Credentials/OperatorIngestLane.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Operator/Credentials/OperatorIngest.h"
#include "Vantle/Operator/Credentials/OperatorLaneAudit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Credentials/OperatorError.h"
#include "VantleDocuments/AgentGrammar.h"

#include <chrono>

namespace vantle::OperatorIngestLane {

namespace {

[[noreturn]] void refuse(std::string sentence) { throw OperatorError::invalid(std::move(sentence)); }

// The incident register is not part of this build: an ingest that names an incident is refused
// before the prompt, with nothing stored.
OperatorIngestIncidentBinding unavailableRegisterBinding(const std::string& incidentId) {
    return {incidentId,
            [](const std::string&) -> std::optional<OperatorIngestIncident> {
                throw OperatorError::io("The credential incident register is not available on " + std::string(PlatformWords::thisComputer) +
                                        " yet");
            },
            [](const std::string&, ByteView) {
                throw OperatorError::io("The credential incident register is not available on " + std::string(PlatformWords::thisComputer) +
                                        " yet");
            }};
}

}  // namespace

// Walks the list once, filling one optional per option, and judges the combination only after the
// loop, so options may come in any order. A repeated option overwrites its earlier value: of two
// --from-file paths the second is kept.
Arguments parseArguments(const std::vector<std::string>& arguments) {
    std::optional<std::string> name, path, pointer, incident;
    bool fromStdin = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--from-stdin") {
            fromStdin = true;
            continue;
        }
        // Points at the optional that takes the option's value, and stays null for a bare name or
        // an unknown word.
        std::optional<std::string>* slot = nullptr;
        if (argument == "--from-file")
            slot = &path;
        else if (argument == "--json-pointer")
            slot = &pointer;
        else if (argument == "--as")
            slot = &name;
        else if (argument == "--supersedes-incident")
            slot = &incident;
        if (slot == nullptr) {
            // A bare word is the name only while none is set: "a b" and "--as a b" both refuse b,
            // whereas "a --as b" ends with b.
            if (!argument.starts_with("-") && !name) {
                name = argument;
                continue;
            }
            refuse("Unknown option: " + argument);
        }
        // The next word is the value whatever it looks like, so "--from-file --from-stdin" makes
        // --from-stdin the path. The bound must be checked before the increment below reads that
        // word.
        if (index + 1 >= arguments.size()) refuse("Missing argument after " + argument);
        *slot = arguments[++index];
        if (slot == &incident && (!AgentGrammar::isIdentifier(*incident, 64) || !incident->starts_with("inc-")))
            refuse("An incident id looks like inc-YYYYMMDD-xxxxxxxx");
    }
    if (!name) refuse(std::string(usageMessage));
    if (path && fromStdin) refuse("operator ingest accepts exactly one of --from-file or --from-stdin");
    if (!path && !fromStdin) refuse(std::string(usageMessage));
    return {*name, path ? OperatorIngestSource::file(*path, pointer) : OperatorIngestSource::standardInput(pointer), incident};
}

int run(const std::vector<std::string>& arguments) {
    Arguments parsed;
    try {
        // Element 0 is the flag and is skipped, so the list must not be empty. A grammar error
        // returns 64 before the audit is built and leaves no line in it.
        parsed = parseArguments(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), maximumErrorCharacters), 64);
    }

    // Asked before the source is read, so that no secret is loaded when the owner could not be
    // authenticated anyway.
    if (const auto unavailable = LaneDeviceOwner::unavailableReason())
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(*unavailable, maximumErrorCharacters), 1);

    const OperatorLaneAudit audit(parsed.name, OperatorAuditLane::ingest);
    const OperatorAuditJournal journal = audit.journal();

    OperatorIngestRead read;
    try {
        read = readIngestSource(parsed.source, audit);
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), maximumErrorCharacters), 1);
    }
    // A reference, not a copy, so that wiping it clears the buffer inside read.
    SecretBytes& sourceData = read.data;

    std::optional<OperatorIngestIncidentBinding> binding;
    if (parsed.supersedesIncident) binding = unavailableRegisterBinding(*parsed.supersedesIncident);

    const KeychainBackend backend = OperatorCredentialKeychain::current();
    const std::shared_ptr<CustodyBrokerRequesting> custody = OperatorCredentialKeychain::custodyClientFor(backend);
    const OperatorIngestOperation operation(std::make_shared<KeychainOperatorCredentialWriter>(backend, custody),
                                            std::make_shared<KeychainOperatorCredentialReader>(backend, custody),
                                            LaneDeviceOwner::authenticator(), journal);

    // On the lane's main thread, not through runBlocking: the password dialog runs its event
    // loop on this thread, which a waiting thread would never serve.
    std::optional<OperatorIngestReceipt> outcome;
    try {
        // Passes read.source, not parsed.source: the dialog is to name the file actually read.
        outcome = operation.ingest(parsed.name, sourceData.exposedView(), read.source, audit.caller(), binding);
    } catch (const std::exception& error) {
        sourceData.wipe();
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), maximumErrorCharacters), 1);
    } catch (...) {
        sourceData.wipe();
        return OperatorLaneOutput::fail("The operator lane did not produce a result", 1);
    }
    // Wiped before encoding, so the failure return below needs no wipe of its own. The value is
    // already stored by then: status 1 from that return does not mean that nothing was written.
    sourceData.wipe();
    std::string receipt;
    try {
        receipt = BridgeJSON::encodeString(outcome->toJSON());
    } catch (...) {
        return OperatorLaneOutput::fail("Could not encode the ingest receipt", 1);
    }
    (void)OperatorLaneOutput::emitLine(receipt);
    return 0;
}

}  // namespace vantle::OperatorIngestLane
