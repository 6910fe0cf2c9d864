/*
 * Runs the credential lanes: fingerprinting a value, comparing it with a reference, sweeping it
 * against what this computer holds or has recorded, trusting or revoking probe recipes, and
 * proving scopes. Secrets come from stdin or the credential readers, and the local lanes turn them
 * into salted fingerprints, so documents carry fingerprints and never values. Fingerprints meet
 * only when made with the same salt, which is why a lane fetches it once and passes it down.
 * Helpers report trouble by throwing; each lane catches at its outermost level and ends in one
 * error sentence or one document, whose exit status it returns.
 */
#include "Vantle/Operator/Credentials/CredentialRegisterLane.h"
#include "Vantle/Operator/Credentials/CredentialRegisterLaneSupport.h"

#include "Vantle/Keychain/AppKeychain.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Operator/Credentials/FingerprintSaltStore.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "Vantle/Operator/Credentials/OperatorError.h"
#include "Vantle/Operator/Credentials/ProviderIdentifyStep.h"
#include "Vantle/Operator/Credentials/RunBlocking.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprintReference.h"
#include "VantleCredentialProofs/Probes/CredentialIdentifySweep.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "VantleCredentialProofs/Plans/CredentialProbePlan.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleOperatorProtocol/OperatorScopeReport.h"
#include "VantleOperatorProtocol/ProviderProbeManifest.h"
#include "VantleOperatorProtocol/ProviderProbeRegistrationStore.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleProjectProtocol/ProjectKeyRead.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/VantleHTTP.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace vantle::CredentialRegisterLane {

namespace Support {

// Standard input to its end, in wiping memory that grows without leaving copies behind; reading
// stops once more than `limit` bytes arrived. Throws SystemError.
SecretBytes readStandardInput(std::size_t limit) {
    // Starts at 64 KiB and doubles when full, so 100,000 bytes need one growth to 131,072. The
    // used bytes are copied into a new SecretBytes that then replaces the old one, instead of
    // growing in place.
    SecretBytes buffer(64 * 1024);
    std::size_t used = 0;
    // The test is `<=`, so an input longer than the limit comes back longer than the limit. That
    // excess is how a caller's parser can tell an oversized input from one that just fits; nothing
    // is thrown here.
    while (used <= limit) {
        if (used == buffer.size()) {
            SecretBytes larger(buffer.size() * 2);
            std::memcpy(larger.data(), buffer.data(), used);
            buffer = std::move(larger);
        }
        const ssize_t got = Descriptors::readSome(standardInputDescriptor, buffer.data() + used, buffer.size() - used);
        // A signal that interrupts the read is no failure: nothing arrived, so the same read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw SystemError(errno, "read", "standard input");
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    // Cuts the result to the bytes that arrived, so size() is the input's length and not the
    // buffer's. Input that ends at once gives size 0, which identifyPlan tests for.
    return SecretBytes(buffer.data(), used);
}

// The one value a caller sent on stdin: UTF-8, line breaks trimmed at both ends, spaces kept.
SecretBytes readStandardInputValue(std::string_view what) {
    // Half the range of size_t is no limit in practice, and it keeps the doubled buffer size from
    // wrapping round.
    const SecretBytes bytes = readStandardInput(std::numeric_limits<std::size_t>::max() / 2);
    const std::string_view text = exposedText(bytes);
    const std::string_view value = CredentialProbePlanCandidates::trimmedLineBreaks(text);
    // The trimmed value decides emptiness, so a lone line feed is refused, while the UTF-8 check
    // covers the whole input, trimmed parts included.
    if (value.empty() || !Unicode::isValidUTF8(text))
        throw OperatorError::invalid("No value for " + std::string(what) + " arrived on stdin");
    // `value` is only a view into `bytes`, which is wiped and gone on return, so the result needs
    // a copy of its own. An input of "abc " and a line feed gives four bytes, the space included.
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
}

// Reads `--file` and `--digest` in either order as pairs of option and value; a repeated option
// keeps its last value. Both are required: `--file p --digest` sets only the path and ends in the
// usage sentence.
PreviewedFile parsePreviewedFile(const std::vector<std::string>& arguments, std::string_view usage, std::string_view unknownOption) {
    // The first argument is the lane's own word and is dropped. The test for an empty list keeps
    // the start iterator from passing the end.
    const std::vector<std::string> options(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (options.size() < 2) throw OperatorError::invalid(std::string(usage));
    std::optional<std::string> path;
    std::optional<std::string> digest;
    for (std::size_t index = 0; index + 1 < options.size(); index += 2) {
        if (options[index] == "--file")
            path = options[index + 1];
        else if (options[index] == "--digest")
            digest = options[index + 1];
        else
            throw OperatorError::invalid(std::string(unknownOption) + options[index]);
    }
    if (!path || !digest) throw OperatorError::invalid(std::string(usage));
    return PreviewedFile{std::move(*path), std::move(*digest)};
}

// Reads a document whose size its parser judges. The read bound is one above `limit`, so a file
// one byte too long can still reach the parser, and an empty file counts as unreadable.
Bytes readDocumentFile(const std::string& path, std::size_t limit, const std::string& unreadable) {
    Bytes bytes;
    try {
        bytes = PrivateFiles::read(path, limit + 1);
    } catch (const PrivateFileError& error) {
        // A file beyond the read bound is answered with `limit + 1` spaces, so the parser meets an
        // oversized document without the file's content being loaded: a limit of 10 gives 11
        // bytes.
        if (error.kind() == PrivateFileError::Case::tooLarge) return Bytes(limit + 1, ' ');
        throw OperatorError::invalid(unreadable);
    } catch (const std::exception&) {
        throw OperatorError::invalid(unreadable);
    }
    if (bytes.empty()) throw OperatorError::invalid(unreadable);
    return bytes;
}

// The salt keeper over the app's own item store in this build's backend.
FingerprintSaltStore saltStore() { return FingerprintSaltStore(AppKeychain::store(FingerprintSaltStore::service)); }

// Returns only on approval; a refusal leaves by exception. The recipe lanes therefore call it
// before they touch the registration store, so a refused request changes nothing there.
void approveAsDeviceOwner(const std::string& reason) { LaneDeviceOwner::approveOnThisThread<OperatorError>(reason); }

}  // namespace Support

using Support::approveAsDeviceOwner;
using Support::readStandardInput;
using Support::readStandardInputValue;
using Support::saltStore;

namespace {

constexpr std::size_t laneMessageCharacters = 500;
constexpr std::size_t resolverMessageCharacters = 300;
constexpr int callerHops = 4;
constexpr std::string_view candidateSubject = "the candidate value";

// The two notes give a match opposite meanings, so compare must pair each with its source: this
// one when it fingerprinted a value held here, the next when the reference came from the incident
// register.
constexpr std::string_view currentCustodyNote = "A match means the candidate is the value Vantle currently custodies.";
constexpr std::string_view recordedExposureNote =
    "A match means the candidate IS the value recorded as exposed. It has not been replaced, whatever any modification timestamp says.";

std::string deviceLocalNote() {
    // PlatformWords holds no form for "another" machine; it is spelled as the table spells this one.
    return "Device-local HMAC. It is not comparable on another computer, and it cannot be reversed or tested offline without the "
           "key store salt.";
}

// The error ending of every credential lane: the sentence cut to 500 characters.
int failWith(std::string_view message) {
    return OperatorLaneOutput::fail(OperatorTextCut::prefix(message, laneMessageCharacters), LaneExit::failure);
}

// One document and a line feed on stdout; an encoding failure takes the error ending, so a
// document is never half printed.
int emit(const BridgeJSONValue& document, int status = LaneExit::success) {
    return OperatorLaneOutput::emitDocument(document, status, laneMessageCharacters, LaneExit::failure);
}

// The struct owns the secret but only views the source's name, so `source` must point at text that
// outlives it; readStored uses the sweep's named constants.
struct StoredValue {
    SecretBytes value;
    std::string_view source;
};

// The value this computer holds for a `vt:` or `custody:` reference, read for work that never
// passes it on. The readers' errors pass unchanged.
StoredValue readStored(const CredentialFingerprintReference& reference) {
    // Call this only for a reference that custodied() accepts. Without a project key it
    // dereferences the coordinate and looks its key up among the operator credentials, which makes
    // no sense for another plane.
    const std::shared_ptr<OperatorCredentialReading> reader = KeychainOperatorCredentialReader::ofRunningApp();
    if (const auto* projectKey = reference.projectKey()) {
        const ProjectKeyStore store;
        return {ProjectKeyReadOperation(store, *reader).readForValuePrivateMaintenance(projectKey->project, projectKey->field),
                CredentialIdentifySweep::projectKeysSource};
    }
    return {OperatorCredentialReadOperation(reader).readForValuePrivateMaintenance(reference.coordinate()->key()),
            CredentialIdentifySweep::keychainSource};
}

// The project key is tested first because the coordinate is dereferenced only when there is none.
// When this is false no value can be read here: fingerprint refuses the reference and compare
// turns to the incident register.
bool custodied(const CredentialFingerprintReference& reference) {
    return reference.projectKey() || reference.coordinate()->plane() == CredentialCoordinate::Plane::vt;
}

// The fingerprint an incident recorded at discovery for a coordinate of a plane this computer
// does not custody: the first incident in register order whose coordinate covers it, or is
// covered by it, and that carries one.
CredentialFingerprint recordedFingerprint(const CredentialCoordinate& coordinate) {
    for (const CredentialIncident& incident : CredentialIncidentStore().incidents()) {
        // Coverage is tested both ways, so an incident for a wider coordinate answers for a
        // narrower one and the reverse.
        if (!incident.coordinate.covers(coordinate) && !coordinate.covers(incident.coordinate)) continue;
        // An incident without a fingerprint does not end the search; a later one may still answer.
        // Recorded text that is no well-formed fingerprint throws and so ends compare, whereas the
        // sweep passes over it.
        if (incident.fingerprintAtDiscovery) return CredentialFingerprint(*incident.fingerprintAtDiscovery);
    }
    throw OperatorError::invalid("No fingerprint is recorded for " + coordinate.rendered() +
                                 ". Vantle custodies only 'vt:' and 'custody:' references; for any other plane the reference is the "
                                 "fingerprint recorded at discovery. Open the incident with --fingerprint first.");
}

// ---- The identify sweep ------------------------------------------------------------------------

struct GatheredReferences {
    // `references` are what a candidate is matched against, `swept` counts the rows that gave a
    // fingerprint in each class, and `unswept` names what was deliberately not read and why.
    // Nothing in here depends on a candidate, so one gathering serves many.
    std::vector<CredentialIdentifySweep::Reference> references;
    std::vector<CredentialIdentifySweptClass> swept;
    std::vector<CredentialIdentifyUnswept> unswept;
};

// Every fingerprint this computer can make or has recorded. A value that cannot be read, a
// store or register that cannot be read, and a malformed recorded fingerprint are left out
// silently; each value read is audited. Values live only while their fingerprint is made.
GatheredReferences gatherIdentifyReferences(const SecretBytes& salt) {
    using namespace CredentialIdentifySweep;
    OperatorAuditStore audit;
    const std::string caller = ParentChainCallerNamer(ProcessIdentity::currentProcess(), callerHops).callerName();
    const std::shared_ptr<OperatorCredentialReading> reader = KeychainOperatorCredentialReader::ofRunningApp();
    // An entry that cannot be appended does not stop the sweep. probeScope chooses the other way
    // and lets the same failure end its lane before anything is sent.
    auto audited = [&](std::string_view credential) {
        try {
            audit.append(
                OperatorAuditEntry(caller, credential, OperatorAuditLane::identify, OperatorAuditOutcome::success, Clock::system().now()));
        } catch (const std::exception&) {
        }
    };

    GatheredReferences gathered;
    std::int64_t operatorRows = 0;
    const OperatorCredentialReadOperation operatorReads(reader);
    for (const OperatorCredential& credential : OperatorCredentialCatalog::all()) {
        const std::string coordinate = "vt:" + credential.name;
        // Credentials kept for internal operations are never read here. They are listed with a
        // reason, so that a report without a match still shows which values were not compared.
        if (credential.deliveryClass.kind == OperatorCredentialDeliveryClass::Case::internalOperation) {
            gathered.unswept.push_back({coordinate, std::string(internalOperationReason)});
            continue;
        }
        std::optional<CredentialFingerprint> fingerprint;
        try {
            fingerprint = CredentialFingerprinter::fingerprint(operatorReads.readForValuePrivateMaintenance(credential.name), salt);
        } catch (const std::exception&) {
            // Skipping here bypasses the audit entry and the count as well, so `operatorRows`
            // equals the references added. Of three credentials, one internal and one unreadable,
            // the count is 1 and `unswept` has one line.
            continue;
        }
        // Audited only after the fingerprint was made, so a success entry never stands for a read
        // that failed.
        audited(credential.name);
        ++operatorRows;
        gathered.references.push_back({coordinate, std::string(keychainSource), *fingerprint, std::nullopt});
    }

    std::int64_t projectRows = 0;
    const ProjectKeyStore projects;
    std::vector<ProjectKeyRecord> records;
    try {
        // If the project store cannot be read, `records` stays empty, the loops below do nothing
        // and the class is reported with 0 rows instead of ending the lane.
        records = projects.projects();
    } catch (const std::exception&) {
    }
    const ProjectKeyReadOperation projectReads(projects, *reader);
    for (const ProjectKeyRecord& record : records) {
        for (const ProjectKeyEntry& entry : record.keys) {
            std::optional<CredentialFingerprint> fingerprint;
            try {
                fingerprint =
                    CredentialFingerprinter::fingerprint(projectReads.readForValuePrivateMaintenance(record.id, entry.field), salt);
            } catch (const std::exception&) {
                // One unreadable field drops only itself; the other fields of the same project are
                // still tried.
                continue;
            }
            audited(record.id + ":" + entry.field);
            ++projectRows;
            gathered.references.push_back(
                {"custody:" + record.id + ":" + entry.field, std::string(projectKeysSource), *fingerprint, std::nullopt});
        }
    }

    std::int64_t registerRows = 0;
    std::vector<CredentialIncident> incidents;
    try {
        incidents = CredentialIncidentStore().incidents();
    } catch (const std::exception&) {
    }
    // Adds a fingerprint from the register, together with the incident's id so the report can
    // point back to it. No secret is read, hence no audit entry.
    auto recorded = [&](const CredentialIncident& incident, const std::optional<std::string>& text, std::string_view source) {
        if (!text) return;
        try {
            // The fingerprint is built before the entry is added, so malformed text throws first
            // and neither list nor count changes.
            gathered.references.push_back({incident.coordinate.rendered(), std::string(source), CredentialFingerprint(*text), incident.id});
            ++registerRows;
        } catch (const std::exception&) {
        }
    };
    for (const CredentialIncident& incident : incidents) {
        // One incident can give two references, the value found exposed and the one it superseded.
        // Their different source names keep the two apart in the report.
        recorded(incident, incident.fingerprintAtDiscovery, registerDiscoverySource);
        recorded(incident, incident.supersededFingerprint, registerSupersededSource);
    }

    // All three classes are listed even with a count of 0, so a class that gave nothing is still
    // visible in the report.
    gathered.swept = {{std::string(operatorCredentialsClass), operatorRows},
                      {std::string(projectKeysClass), projectRows},
                      {std::string(registerFingerprintsClass), registerRows}};
    return gathered;
}

// What one plan run learned of a provider: its probe's question, or why it has none (the
// resolver's sentence, cut to 300 characters). A provider is resolved once per run.
struct ResolvedProbe {
    // Meaningful only while `error` is empty; identifyPlan tests `error` before it uses the
    // question.
    ProviderIdentifyStep::ProbeQuestion question;
    std::optional<std::string> error;
};

// Matches one candidate against an existing sweep. The sweep is passed by const reference because
// identifyPlan uses the same one for row after row.
CredentialIdentifyReport sweptReport(const GatheredReferences& gathered, const CredentialFingerprint& candidate,
                                     std::optional<CredentialProviderIdentity> providerIdentity) {
    return CredentialIdentifySweep::report(candidate, gathered.references, gathered.swept, gathered.unswept, std::move(providerIdentity));
}

// The probe plan file, read whole; one over the plan's limit is refused in the plan reader's words.
Bytes readPlanFile(const std::optional<std::string>& path) {
    // No `--file`, an empty path, a failed read and an empty file share this one sentence. Only a
    // file that is too large is told apart.
    const std::string unreadable = "The probe plan could not be read";
    if (!path || path->empty()) throw OperatorError::invalid(unreadable);
    Bytes bytes;
    try {
        // The bound is one byte above the plan's limit, so a plan just over it is left for
        // CredentialProbePlanRequest::parse to judge.
        bytes = PrivateFiles::read(*path, CredentialProbePlanRequest::maximumDocumentBytes + 1);
    } catch (const PrivateFileError& error) {
        if (error.kind() == PrivateFileError::Case::tooLarge) throw CredentialError::invalid("The probe plan document is too large");
        throw OperatorError::invalid(unreadable);
    } catch (const std::exception&) {
        throw OperatorError::invalid(unreadable);
    }
    if (bytes.empty()) throw OperatorError::invalid(unreadable);
    return bytes;
}

// ---- The recipe trust lanes ----------------------------------------------------------------------

constexpr int exitNotTrusted = 2;
constexpr std::size_t approverCharacters = 100;
constexpr std::string_view fallbackApprover = "vantle";

// The manifest exactly as it is on disk now; one over the manifest's size limit is left for its
// parser to refuse in its own words.
Bytes readManifestFile(const std::string& path) {
    return Support::readDocumentFile(path, ProviderProbeManifest::maxBytes, "The probe manifest could not be read: " + path);
}

// Who approved: the program that started this lane, or "vantle" when its name is not plain
// display text.
std::string approverName() {
    const std::string caller = ParentChainCallerNamer(ProcessIdentity::currentProcess(), callerHops).callerName();
    // The name comes from another process and ends up in the stored registration, so it is checked
    // before use and replaced when it fails, not repaired.
    if (AgentGrammar::isDisplayText(caller, static_cast<std::int64_t>(approverCharacters))) return caller;
    return std::string(fallbackApprover);
}

// ---- The scope lane ------------------------------------------------------------------------------

constexpr std::string_view incompleteScopeProbe = "A scope probe did not complete";

// One scope probe's proof on a thread of its own while this one waits; the prover never throws,
// so a missing answer is a fault of the run, never a verdict about the credential.
ConnectivityResult proveScope(const ConnectivityProver& prover, const std::string& name, const SecretBytes& value,
                              const OperatorScopeProbe& probe, BridgeDate now) {
    // The lambda borrows the prover, the secret and the probe by reference. That holds only
    // because runBlocking waits for the work, so it must not be swapped for a call that returns
    // early.
    BlockingOutcome<ConnectivityResult> outcome =
        runBlocking([&] { return prover.prove(name, value, probe.probe, std::nullopt, std::nullopt, now); });
    if (!outcome.succeeded()) throw OperatorError::io(std::string(incompleteScopeProbe));
    return std::move(outcome.value());
}

}  // namespace

// Prints the fingerprint of a value from stdin or of one held here. The salt is fetched before the
// arguments are looked at, so a salt failure is reported even when the usage is wrong too.
int fingerprint(const std::vector<std::string>& arguments) {
    try {
        const SecretBytes salt = saltStore().fingerprintSalt();
        if (arguments.size() < 2) return failWith(fingerprintUsage);
        if (arguments[1] == "--stdin") {
            const SecretBytes value = readStandardInputValue(candidateSubject);
            const CredentialFingerprint print = CredentialFingerprinter::fingerprint(value, salt);
            // The empty third argument is the match: nothing was compared here, and the report
            // must not read as a "no".
            return emit(CredentialFingerprintReport::make("stdin", print.rawValue(), std::nullopt, "stdin", deviceLocalNote()).toJSON());
        }
        if (arguments.size() > 2) return failWith(fingerprintUsage);
        const CredentialFingerprintReference reference = CredentialFingerprintReference::parse(arguments[1]);
        // Keeps readStored's precondition. Unlike compare, this lane does not fall back to a
        // recorded fingerprint, because it reports only on values it has read.
        if (!custodied(reference)) return failWith("Vantle custodies only 'vt:' and 'custody:' references");
        const StoredValue stored = readStored(reference);
        const CredentialFingerprint print = CredentialFingerprinter::fingerprint(stored.value, salt);
        return emit(CredentialFingerprintReport::make(reference.rendered(), print.rawValue(), std::nullopt, std::string(stored.source),
                                                      deviceLocalNote())
                        .toJSON());
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

// Tells whether the value on stdin is the one a reference stands for, by comparing fingerprints
// and never the values themselves.
int compare(const std::vector<std::string>& arguments) {
    try {
        if (arguments.size() != 2) return failWith(compareUsage);
        // Parsed before stdin is read, so a malformed reference fails without taking in the
        // secret.
        const CredentialFingerprintReference reference = CredentialFingerprintReference::parse(arguments[1]);
        const SecretBytes salt = saltStore().fingerprintSalt();
        const CredentialFingerprint candidate = CredentialFingerprinter::fingerprint(readStandardInputValue(candidateSubject), salt);
        std::optional<CredentialFingerprint> referenceFingerprint;
        std::string source;
        std::string_view note;
        // Decides where the other side comes from: a value held here is fingerprinted now with the
        // candidate's salt, while for another plane the recorded fingerprint is used as it stands.
        if (custodied(reference)) {
            const StoredValue stored = readStored(reference);
            referenceFingerprint = CredentialFingerprinter::fingerprint(stored.value, salt);
            source = stored.source;
            note = currentCustodyNote;
        } else {
            referenceFingerprint = recordedFingerprint(*reference.coordinate());
            source = "register";
            note = recordedExposureNote;
        }
        // Both answers exit with success, so a script has to read the match from the document; a
        // failure status means that no comparison took place.
        const bool match = CredentialFingerprinter::matches(candidate, *referenceFingerprint);
        return emit(
            CredentialFingerprintReport::make(reference.rendered(), referenceFingerprint->rawValue(), match, source, std::string(note))
                .toJSON());
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

// Looks for one candidate among all gathered fingerprints and, with `--provider`, also asks that
// provider about it. Without that option the identity stays empty and no provider is asked.
int identify(const std::vector<std::string>& arguments) {
    try {
        std::optional<std::string> provider;
        for (std::size_t index = 1; index < arguments.size(); index += 2) {
            // Refuses an unknown option and an option without its value before stdin is read. A
            // repeated `--provider` keeps the last name.
            if (arguments[index] != "--provider" || index + 1 >= arguments.size()) return failWith(identifyUsage);
            provider = arguments[index + 1];
        }
        const SecretBytes candidateValue = readStandardInputValue(candidateSubject);
        const SecretBytes salt = saltStore().fingerprintSalt();
        const GatheredReferences gathered = gatherIdentifyReferences(salt);
        // Must use the salt the sweep was given; with another one an equal value would have a
        // different fingerprint and no row could match.
        const CredentialFingerprint candidate = CredentialFingerprinter::fingerprint(candidateValue, salt);
        // The local sweep has run and been audited before a provider is looked up; a provider
        // without a probe ends the lane here, with nothing sent.
        std::optional<CredentialProviderIdentity> identity;
        if (provider) {
            const ProviderIdentifyStep::ProbeQuestion question = ProviderIdentifyStep::resolve(*provider);
            identity = ProviderIdentifyStep::ask(question, candidateValue, *provider);
        }
        return emit(sweptReport(gathered, candidate, std::move(identity)).toJSON());
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

// Does for many candidates what identify does for one. The plan file names the rows and their
// providers, and the secrets arrive separately in an envelope on stdin. The plan is parsed and
// checked first, so a bad plan ends the lane before a secret is read.
int identifyPlan(const std::vector<std::string>& arguments) {
    try {
        std::optional<std::string> path;
        for (std::size_t index = 1; index + 1 < arguments.size(); index += 2) {
            if (arguments[index] != "--file") return failWith("Unknown identify-plan option: " + arguments[index]);
            path = arguments[index + 1];
        }
        const CredentialProbePlanRequest plan = CredentialProbePlanRequest::parse(readPlanFile(path));
        std::vector<BulkHandoffRejection> rejections = plan.rejections();
        // One rejection refuses the whole plan, but the document lists them all, so the requester
        // can correct the plan in one go. The exit status is `refused`, not the plain failure.
        if (!rejections.empty()) {
            return emit(CredentialProbePlanRejectionOutput::make(plan.digest(), std::move(rejections)).toJSON(), LaneExit::refused);
        }
        const auto rows = plan.rows();
        std::vector<std::string> rowIds;
        for (const auto& row : rows) rowIds.push_back(row.first);

        // An envelope over the limit is not refused here; it comes back longer than the limit and
        // goes to the candidates' parser like any other.
        const SecretBytes envelope = readStandardInput(CredentialProbePlanCandidates::maximumEnvelopeBytes);
        if (envelope.size() == 0) {
            std::string joined;
            // The separator goes in front of each id but the first, so rows a and b read "a, b".
            for (const auto& id : rowIds) joined += (joined.empty() ? "" : ", ") + id;
            return failWith("No candidates envelope arrived on stdin for rows: " + joined);
        }
        const std::map<std::string, SecretBytes> candidates = CredentialProbePlanCandidates::parse(envelope, rowIds);
        const SecretBytes salt = saltStore().fingerprintSalt();
        // Swept once for the whole plan, so with ten rows each stored value is read and audited
        // once and not ten times.
        const GatheredReferences gathered = gatherIdentifyReferences(salt);

        // Holds failures as well as questions: three rows naming the same provider cause one
        // resolve, and if it fails all three get the same reason without another try.
        std::map<std::string, ResolvedProbe> resolved;
        std::vector<CredentialProbePlanRowReceipt> receipts;
        for (const auto& [rowId, provider] : rows) {
            const auto candidate = candidates.find(rowId);
            // A row whose candidate did not arrive gets no receipt, so there can be fewer receipts
            // than rows.
            if (candidate == candidates.end()) continue;
            std::optional<CredentialProviderIdentity> identity;
            if (provider) {
                auto cached = resolved.find(*provider);
                if (cached == resolved.end()) {
                    ResolvedProbe outcome;
                    // Only resolving is guarded here. An exception from asking the provider would
                    // reach the outer catch and end the lane without receipts.
                    try {
                        outcome.question = ProviderIdentifyStep::resolve(*provider);
                    } catch (const std::exception& error) {
                        outcome.error = OperatorTextCut::prefix(error.what(), resolverMessageCharacters);
                    }
                    cached = resolved.emplace(*provider, std::move(outcome)).first;
                }
                // A provider without a probe is this row's answer, never the plan's failure.
                identity = cached->second.error ? ProviderIdentifyStep::unreachable(*provider, *cached->second.error)
                                                : ProviderIdentifyStep::ask(cached->second.question, candidate->second, *provider);
            }
            const CredentialFingerprint print = CredentialFingerprinter::fingerprint(candidate->second, salt);
            receipts.push_back({rowId, sweptReport(gathered, print, std::move(identity))});
        }
        // Printed once after the last row, so an exception in a later row never leaves a partial
        // list on stdout.
        return emit(CredentialProbePlanReceipt::make(plan.digest(), plan.requester, std::move(receipts)).toJSON());
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

// Registers a probe recipe in three steps that must keep their order: the digest has to match the
// preview, then the device owner approves, and only then is the recipe stored.
int probesTrust(const std::vector<std::string>& arguments) {
    try {
        const Support::PreviewedFile previewed = Support::parsePreviewedFile(arguments, probesTrustUsage, "Unknown option: ");
        // The file is read once. Digest, prompt and registration all use the manifest parsed from
        // these bytes, so a change to the file while the prompt is open has no effect.
        const Bytes bytes = readManifestFile(previewed.path);
        const ProviderProbeManifest manifest = ProviderProbeManifest::parse(bytes);
        // The recipe the person is asked about is the one the caller previewed, or nothing.
        if (manifest.digest() != previewed.digest)
            return failWith("The probe manifest changed after it was validated \u2014 its digest no longer matches. Re-run the command.");
        approveAsDeviceOwner(ProviderProbeRegistrationPrompt::reason(manifest));
        const ProviderProbeRegistrationStore store;
        const ProviderProbeRegistration registration = store.trust(manifest, approverName(), Clock::system().now());
        return emit(ProviderProbeTrustReceipt::make(registration).toJSON());
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

// Withdraws trust from one provider's recipe. Approval is asked for before the store is consulted,
// so the prompt also appears for a provider that was never trusted.
int probesRevoke(const std::vector<std::string>& arguments) {
    try {
        if (arguments.size() != 2) return failWith(probesRevokeUsage);
        const std::string& provider = arguments[1];
        approveAsDeviceOwner("Stop trusting the " + provider + " credential-liveness recipe on " +
                             std::string(PlatformWords::thisComputer));
        const bool removed = ProviderProbeRegistrationStore().revoke(provider);
        // A provider with nothing to remove still gets its receipt, but the status is 2, which
        // lets a caller tell "was not trusted" from a completed removal.
        return emit(ProviderProbeRevokeReceipt::make(provider, removed).toJSON(), removed ? LaneExit::success : exitNotTrusted);
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

// Sends an operator credential's declared scope probes and reports each answer. A probe that does
// not complete throws, so the lane prints either the full report or an error, never part of the
// results.
int probeScope(const std::vector<std::string>& arguments) {
    try {
        if (arguments.size() != 2) return failWith(probeScopeUsage);
        const CredentialCoordinate coordinate = CredentialCoordinate::parse(arguments[1]);
        // The probes are declared in the operator catalogue, which the next line searches by the
        // coordinate's key, so a coordinate of another plane has none to run.
        if (coordinate.plane() != CredentialCoordinate::Plane::vt) return failWith("Scope probes are declared per operator credential");
        const OperatorCredential credential = OperatorCredentialCatalog::credential(coordinate.key());
        const SecretBytes value = OperatorCredentialReadOperation(KeychainOperatorCredentialReader::ofRunningApp())
                                      .readForValuePrivateMaintenance(credential.name);
        // The read is recorded before anything is sent; a run that cannot record it sends nothing.
        const std::string caller = ParentChainCallerNamer(ProcessIdentity::currentProcess(), callerHops).callerName();
        OperatorAuditStore().append(
            OperatorAuditEntry(caller, credential.name, OperatorAuditLane::prove, OperatorAuditOutcome::success, Clock::system().now()));
        // Taken once, so all the probes and the report carry the same time however long the run
        // lasts.
        const BridgeDate now = Clock::system().now();
        const ConnectivityProver prover(std::make_shared<HTTPSessionStatusProbe>(VantleHTTP::session()));
        std::vector<OperatorScopeProbeResult> results;
        // One at a time, so the provider never sees two requests of a run at once.
        for (const OperatorScopeProbe& probe : credential.scopeProbes)
            results.push_back(OperatorScopeProbeResult::answering(probe, proveScope(prover, credential.name, value, probe, now)));
        // A credential that declares no probes still gives a report, with an empty result list and
        // a success status.
        return emit(OperatorScopeReport::make(coordinate.rendered(), std::move(results), now).toJSON());
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

}  // namespace vantle::CredentialRegisterLane
