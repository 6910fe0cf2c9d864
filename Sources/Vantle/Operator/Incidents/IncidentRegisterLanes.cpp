// The incident lanes of CredentialRegisterLane: the register's reads, one change, an open-only
// plan, and a reviewed ceremony. Every check of the input, every stdin read and the salt come
// before the device owner is asked; nothing reaches the register before that approval.

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Incidents/IncidentRegisterLanes.h"
#include "Vantle/Operator/Credentials/CredentialRegisterLaneSupport.h"
#include "Vantle/Operator/Incidents/IncidentCeremonyReview.h"
#include "Vantle/Operator/Credentials/OperatorError.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleCredentialProofs/Risk/CredentialRiskCatalog.h"
#include "VantleIncidentProtocol/IncidentCommandParser.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyPrompt.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyReceipt.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyResolution.h"
#include "VantleIncidentProtocol/CredentialIncidentIdentifier.h"
#include "VantleIncidentProtocol/CredentialIncidentPlainLanguage.h"
#include "VantleIncidentProtocol/CredentialIncidentPlan.h"
#include "VantleIncidentProtocol/CredentialIncidentReport.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "VantleIncidentProtocol/IncidentDocumentReading.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/Text/JoinedText.h"

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

// Kept apart from the credential lanes' own helpers, with which a unity build shares a unit.
namespace vantle::IncidentRegisterLanes {

namespace {

namespace Support = CredentialRegisterLane::Support;

using IncidentCase = IncidentCommand::Case;
using Op = CredentialIncidentCeremonyOp;

constexpr int exitIncomplete = 2;
constexpr int exitPartial = 4;
constexpr std::size_t incidentMessageCharacters = 1000;
constexpr std::size_t rowMessageCharacters = 400;
constexpr std::int64_t actorCharacters = 100;

constexpr std::string_view notAChange = "This command is a register read and does not run inside the app";
constexpr std::string_view notARead = "This command changes the register and is not a register read";
constexpr std::string_view listUnwritten = "The incident list could not be written";
constexpr std::string_view readBackFailure = "The incident could not be read back after it was recorded";
constexpr std::string_view ceremonyUsage = "The incident ceremony requires --file and --digest";
constexpr std::string_view ceremonyChanged =
    "The ceremony plan changed after it was previewed \u2014 its digest no longer matches. Re-run `vantle incident plan` and read it "
    "again.";
constexpr std::string_view ceremonyCancelled = "The incident ceremony was cancelled at the review; nothing was recorded";

// The error ending of the incident lanes: the sentence cut to 1000 characters.
int failWith(std::string_view message, int status = LaneExit::failure) {
    return OperatorLaneOutput::fail(OperatorTextCut::prefix(message, incidentMessageCharacters), status);
}

// The error ending of a list that could not be written: before anything went out, the error
// document alone, as for a document that cannot be encoded; after, the cut document (it stops
// before its closing brackets, so it never reads as a whole one) is ended by a line feed and the
// error document stands on the line after it.
// decision INC-15
int failListing(const LaneResultOutput::ListedFailure& failure) {
    if (failure.begun) (void)ProtectedPipeWrite::writeResult(viewOf(std::string_view("\n")), ProtectedPipeWrite::standardOutput);
    return failWith(failure.message.empty() ? listUnwritten : failure.message);
}

// One document and a line feed on stdout; an encoding failure takes the error ending, so a
// document is never half printed.
int emit(const BridgeJSONValue& document, int status = LaneExit::success) {
    return OperatorLaneOutput::emitDocument(document, status, incidentMessageCharacters, LaneExit::failure);
}

std::string callerName() {
    try {
        return ParentChainCallerNamer::ofThisProcess();
    } catch (const std::exception&) {
        return {};
    }
}

// The actor of a change: the program that started this lane, or "vantle" when its name is not
// plain display text of at most 100 characters.
std::string actorName() {
    const std::string caller = callerName();
    if (AgentGrammar::isDisplayText(caller, actorCharacters)) return caller;
    return "vantle";
}

void requireExisting(const std::string& id, const CredentialIncidentStore& store) {
    if (!store.exists(id)) throw OperatorError::invalid("No incident " + id + " has been opened in the register");
}

std::string incidentCredentialName(const std::string& id, const CredentialIncidentStore& store) {
    try {
        if (const std::optional<CredentialIncident> incident = store.incident(id))
            return CredentialIncidentPlainLanguage::displayName(incident->coordinate);
    } catch (const std::exception&) {
    }
    return "this credential";
}

// The risk declarations shipped with this app, or none: a file that cannot be read never keeps an
// incident from being printed.
CredentialRiskCatalog riskCatalog() {
    try {
        return CredentialRiskCatalog::load(
            CredentialRiskFileLocator::candidates(Locations::mainBundlePath() / BundleLayout::appExecutable));
    } catch (const std::exception&) {
        return CredentialRiskCatalog({}, "none");
    }
}

// The incident as `vantle incident show` prints it; called once its event is in the register.
int emitIncident(const std::string& id, const CredentialIncidentStore& store) {
    const std::optional<CredentialIncident> incident = store.incident(id);
    if (!incident) throw OperatorError::io(std::string(readBackFailure));
    const CredentialRiskCatalog catalog = riskCatalog();
    CredentialRiskAssessment risk =
        CredentialRiskAssessment::make(incident->coordinate, catalog.declaration(incident->coordinate), catalog.source());
    return emit(CredentialIncidentShowOutput(*incident, std::move(risk), store.events(id)).toJSON());
}

// ---- The reads -----------------------------------------------------------------------------

Bytes readCeremonyFile(const std::string& path);

// The lane's words after its flag, read by the tool's incident grammar; a usage error is printed
// and its status left in `refusal`.
std::optional<IncidentCommand> laneCommand(const std::vector<std::string>& arguments, int& refusal) {
    const std::vector<std::string> words(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    try {
        return IncidentCommandParser::parse(words);
    } catch (const std::exception& error) {
        refusal = failWith(error.what(), LaneExit::usage);
        return std::nullopt;
    }
}

// `incident list|show|status` and the preview of a ceremony, as the tool prints them: the
// register lies behind the protected group, so the tool asks the app to read it. Nobody is asked.
// A ceremony's rows, checked and tied to the incidents of the register; for a request refused on
// either count its rejection document is printed, and `refusal` holds the lane's status.
std::optional<std::vector<ResolvedIncidentCeremonyRow>> ceremonyRows(const CredentialIncidentCeremonyRequest& request,
                                                                     const std::string& digest, const CredentialIncidentStore& store,
                                                                     int& refusal) {
    if (std::vector<BulkHandoffRejection> rejections = request.rejections(); !rejections.empty()) {
        refusal = emit(CredentialIncidentCeremonyRejectionOutput::make(digest, std::move(rejections)).toJSON(), LaneExit::refused);
        return std::nullopt;
    }
    try {
        return request.resolve([&](const std::string& id) { return store.incident(id); });
    } catch (const CredentialIncidentCeremonyResolutionError& error) {
        refusal = emit(CredentialIncidentCeremonyRejectionOutput::make(digest, error.rejections()).toJSON(), LaneExit::refused);
        return std::nullopt;
    }
}

// `incident status`: the incidents held once, as the list holds them; the counts, the lists'
// order and the verdict worked out first, then each view made as it is written and the document
// written as it is encoded. An incident shown in both lists is copied for the first and taken by
// the second; one shown once is taken.
// decision INC-17
int writeStatus(const IncidentCommand& command, const CredentialIncidentStore& store) {
    const CredentialRiskCatalog catalog = riskCatalog();
    std::deque<CredentialIncident> incidents = store.incidentsHeldOnce();
    const CredentialIncidentStatusLayout layout =
        CredentialIncidentStatusLayout::make(incidents, catalog, Clock::system().now(), command.grace, command.exitNonZeroOnLiveLeak);
    const auto shown = [&](std::size_t index, bool last) {
        if (last) return CredentialIncidentReporting::view(std::move(incidents[index]), catalog).toJSON();
        return CredentialIncidentReporting::view(incidents[index], catalog).toJSON();
    };
    const std::vector<LaneResultOutput::Listed> lists{
        {CredentialIncidentStatusLayout::liveLeaksKey, layout.liveLeaks.size(),
         [&](std::size_t at) {
             const std::size_t index = layout.liveLeaks[at];
             return shown(index, incidents[index].isResolved());
         }},
        {CredentialIncidentStatusLayout::unresolvedKey, layout.unresolved.size(),
         [&](std::size_t at) { return shown(layout.unresolved[at], true); }},
    };
    // The live leaks come before the unresolved incidents in the document (its members are in
    // the order of their keys), so an unresolved incident is never taken before its leak is shown.
    static_assert(CredentialIncidentStatusLayout::liveLeaksKey < CredentialIncidentStatusLayout::unresolvedKey);
    LaneResultOutput::ListedFailure failure;
    if (LaneResultOutput::writeListed(layout.head, lists, failure)) return layout.exitCode;
    return failListing(failure);
}

int runRead(const std::vector<std::string>& arguments) {
    try {
        int refusal = LaneExit::usage;
        const std::optional<IncidentCommand> parsed = laneCommand(arguments, refusal);
        if (!parsed) return refusal;
        const IncidentCommand& command = *parsed;
        const CredentialIncidentStore store;
        switch (command.kind) {
        case IncidentCase::list: {
            const CredentialRiskCatalog catalog = riskCatalog();
            // The incidents are held once, filtered where they stand; each incident's view is made
            // from it (taken, not copied) as it is written, and the document is written as it is
            // encoded: neither every view nor the whole document is held at once.
            std::deque<CredentialIncident> incidents = store.incidentsHeldOnce();
            CredentialIncidentReporting::keep(incidents, catalog, command.filters);
            const CredentialIncidentListOutput output({}, catalog.source());
            BridgeJSONValue head = output.head();
            head.set("count", static_cast<std::int64_t>(incidents.size()));
            LaneResultOutput::ListedFailure failure;
            if (LaneResultOutput::writeListed(
                    head, CredentialIncidentListOutput::listKey, incidents.size(),
                    [&](std::size_t index) { return CredentialIncidentReporting::view(std::move(incidents[index]), catalog).toJSON(); },
                    failure))
                return LaneExit::success;
            return failListing(failure);
        }
        case IncidentCase::show: {
            // One read of the register for the incident's events, which are folded here.
            const std::vector<CredentialIncidentEvent> events = store.events(command.id);
            const std::optional<CredentialIncident> incident = events.empty() ? std::nullopt : CredentialIncident::fold(events);
            if (!incident) return failWith("No incident " + command.id + " is recorded in the register", LaneExit::refused);
            const CredentialRiskCatalog catalog = riskCatalog();
            CredentialRiskAssessment risk =
                CredentialRiskAssessment::make(incident->coordinate, catalog.declaration(incident->coordinate), catalog.source());
            return emit(CredentialIncidentShowOutput(*incident, std::move(risk), events).toJSON());
        }
        case IncidentCase::status: return writeStatus(command, store);
        case IncidentCase::ceremonyPlan: {
            const CredentialIncidentCeremonyRequest request = CredentialIncidentCeremonyRequest::parse(readCeremonyFile(command.path));
            const std::string digest = request.digest();
            int refusal = LaneExit::refused;
            const auto rows = ceremonyRows(request, digest, store, refusal);
            if (!rows) return refusal;
            const CredentialIncidentCeremonyPrompt prompt = CredentialIncidentCeremonyPrompt::make(*rows, request.reason);
            (void)ProtectedPipeWrite::writeResult(viewOf(prompt.chainText() + "\n"), standardErrorDescriptor);
            return emit(CredentialIncidentCeremonyPreviewOutput::make(digest, request.requester, prompt).toJSON());
        }
        default: return failWith(notARead, LaneExit::usage);
        }
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

// ---- One change --------------------------------------------------------------------------------

struct Change {
    CredentialIncidentEvent event;
    std::string reason;
};

std::string inIncident(std::string phrase, const std::string& id) { return std::move(phrase) + " (incident " + id + ")"; }

// The facts every change to an incident already on the register starts from; throws when the
// register holds no such incident.
CredentialIncidentEvent followUp(const IncidentCommand& command, const CredentialIncidentStore& store, CredentialIncidentEventKind kind,
                                 BridgeDate now) {
    requireExisting(command.id, store);
    CredentialIncidentEvent facts;
    facts.at = now;
    facts.incidentId = command.id;
    facts.kind = kind;
    facts.actor = actorName();
    return facts;
}

// What a change to an existing incident does, in plain words; only a remediation names its action.
std::string followUpPhrase(Op op, const IncidentCommand& command, const CredentialIncidentStore& store) {
    const std::optional<CredentialRemediationAction> action = op == Op::remediate ? std::optional(command.action) : std::nullopt;
    return CredentialIncidentPlainLanguage::verbPhrase(op, action, incidentCredentialName(command.id, store));
}

Change changeFor(const IncidentCommand& command, const CredentialIncidentStore& store, BridgeDate now) {
    CredentialIncidentEvent facts;
    facts.at = now;
    switch (command.kind) {
    case IncidentCase::open: {
        const IncidentCommand::OpenArguments& open = *command.open;
        facts.incidentId = CredentialIncidentIdentifier::make(now);
        facts.kind = CredentialIncidentEventKind::opened;
        facts.actor = open.discoveredBy;
        facts.coordinate = open.coordinate;
        facts.exposure = open.exposure;
        facts.compromise = open.compromise;
        facts.narrative = ValueFreeText(open.narrative, "narrative", CredentialIncidentEvent::maxNarrativeLength);
        if (open.evidence) facts.evidence = ValueFreeText(*open.evidence, "evidence", CredentialIncidentEvent::maxEvidenceLength);
        facts.fingerprintAtDiscovery = open.fingerprint;
        facts.relatedIncidentDoc = open.doc;
        CredentialIncidentEvent event = CredentialIncidentEvent::make(std::move(facts));
        std::string reason = "Record " + CredentialIncidentPlainLanguage::displayName(open.coordinate) +
                             " exposed \u2014 a new entry in the incident register (" + open.coordinate.rendered() + ")";
        return {std::move(event), std::move(reason)};
    }
    case IncidentCase::remediate: {
        facts = followUp(command, store, CredentialIncidentEventKind::remediated, now);
        facts.action = command.action;
        if (command.evidence) facts.evidence = ValueFreeText(*command.evidence, "evidence", CredentialIncidentEvent::maxEvidenceLength);
        return {CredentialIncidentEvent::make(std::move(facts)), inIncident(followUpPhrase(Op::remediate, command, store), command.id)};
    }
    case IncidentCase::superseded: {
        facts = followUp(command, store, CredentialIncidentEventKind::superseded, now);
        const SecretBytes value = Support::readStandardInputValue("the replacement value for incident " + command.id);
        const SecretBytes salt = Support::saltStore().fingerprintSalt();
        facts.newFingerprint = CredentialFingerprinter::fingerprint(value, salt);
        return {CredentialIncidentEvent::make(std::move(facts)), inIncident(followUpPhrase(Op::superseded, command, store), command.id)};
    }
    case IncidentCase::revoked: {
        facts = followUp(command, store, CredentialIncidentEventKind::revoked, now);
        facts.evidence = ValueFreeText(command.evidence.value_or(""), "evidence", CredentialIncidentEvent::maxEvidenceLength);
        return {CredentialIncidentEvent::make(std::move(facts)), inIncident(followUpPhrase(Op::revoked, command, store), command.id)};
    }
    case IncidentCase::resolve: {
        facts = followUp(command, store, CredentialIncidentEventKind::resolved, now);
        return {CredentialIncidentEvent::make(std::move(facts)),
                followUpPhrase(Op::resolve, command, store) + " (" + command.id + ") \u2014 it stays on the register as handled"};
    }
    default: break;
    }
    throw OperatorError::invalid(std::string(notAChange));
}

bool isChange(IncidentCase kind) {
    switch (kind) {
    case IncidentCase::open:
    case IncidentCase::remediate:
    case IncidentCase::superseded:
    case IncidentCase::revoked:
    case IncidentCase::resolve: return true;
    default: return false;
    }
}

// ---- Plans and ceremonies ----------------------------------------------------------------------

// The ceremony exactly as it is on disk now; a file over the document limit is left for its
// parser to refuse in its own words.
Bytes readCeremonyFile(const std::string& path) {
    return CredentialRegisterLane::Support::readDocumentFile(path, IncidentDocumentReading::maximumDocumentBytes,
                                                             "The ceremony plan could not be read: " + path);
}

// The actor of a ceremony's events: its requester when that is plain display text, else the
// program that started this lane, else "vantle".
std::string ceremonyActor(const std::string& requester) {
    if (AgentGrammar::isDisplayText(requester, actorCharacters)) return requester;
    return actorName();
}

int runMutate(const std::vector<std::string>& arguments) {
    try {
        int refusal = LaneExit::usage;
        const std::optional<IncidentCommand> parsed = laneCommand(arguments, refusal);
        if (!parsed) return refusal;
        const IncidentCommand& command = *parsed;
        if (!isChange(command.kind)) return failWith(notAChange, LaneExit::usage);
        const CredentialIncidentStore store;
        const BridgeDate now = Clock::system().now();
        const Change change = changeFor(command, store, now);
        Support::approveAsDeviceOwner(change.reason);
        store.append(change.event);
        return emitIncident(change.event.incidentId, store);
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

int runPlan() {
    try {
        const CredentialIncidentStore store;
        const BridgeDate now = Clock::system().now();
        const SecretBytes document = Support::readStandardInput(IncidentDocumentReading::maximumDocumentBytes);
        if (document.size() == 0) return failWith("No incident plan document arrived on stdin");
        const CredentialIncidentPlanRequest plan = CredentialIncidentPlanRequest::parse(document.exposedView());
        if (std::vector<BulkHandoffRejection> rejections = plan.rejections(); !rejections.empty())
            return emit(CredentialIncidentPlanRejectionOutput::make(plan.digest(), std::move(rejections)).toJSON(), LaneExit::refused);

        // Every event is built before anybody is asked: a row that cannot become one opens nothing.
        std::vector<CredentialIncidentEvent> events;
        events.reserve(plan.rows.size());
        for (const CredentialIncidentPlanRow& row : plan.rows)
            events.push_back(CredentialIncidentPlanRequest::event(row, CredentialIncidentIdentifier::make(now), plan.requester, now));

        Support::approveAsDeviceOwner("Record " + std::to_string(events.size()) + " credential exposures in the incident register");

        std::vector<CredentialIncidentPlanRowReceipt> receipts;
        for (std::size_t index = 0; index < events.size(); ++index) {
            const CredentialIncidentEvent& event = events[index];
            const std::string rowId = IncidentDocumentReading::positionalRowId(index + 1);
            const std::string coordinate = event.coordinate ? event.coordinate->rendered() : "";
            try {
                store.append(event);
                receipts.push_back(CredentialIncidentPlanRowReceipt::make(rowId, coordinate, BulkHandoffRowState::completed,
                                                                          event.incidentId, std::nullopt));
            } catch (const std::exception& error) {
                receipts.push_back(CredentialIncidentPlanRowReceipt::make(rowId, coordinate, BulkHandoffRowState::failed, std::nullopt,
                                                                          OperatorTextCut::prefix(error.what(), rowMessageCharacters)));
            }
        }
        const CredentialIncidentPlanReceipt receipt =
            CredentialIncidentPlanReceipt::make(plan.digest(), plan.requester, std::move(receipts));
        return emit(receipt.toJSON(), receipt.failed == 0 ? LaneExit::success : exitIncomplete);
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

int runCeremony(const std::vector<std::string>& arguments) {
    try {
        const CredentialIncidentStore store;
        const BridgeDate now = Clock::system().now();

        const Support::PreviewedFile previewed = Support::parsePreviewedFile(arguments, ceremonyUsage, "Unknown ceremony option: ");
        const CredentialIncidentCeremonyRequest request = CredentialIncidentCeremonyRequest::parse(readCeremonyFile(previewed.path));
        const std::string digest = request.digest();
        // What the person is asked about is what they previewed, or nothing.
        if (digest != previewed.digest) return failWith(ceremonyChanged);
        int refusal = LaneExit::refused;
        std::optional<std::vector<ResolvedIncidentCeremonyRow>> resolved = ceremonyRows(request, digest, store, refusal);
        if (!resolved) return refusal;
        std::vector<ResolvedIncidentCeremonyRow> rows = std::move(*resolved);

        // The replacement values of the superseded rows become fingerprints here and go no further.
        std::vector<std::string> supersededRowIds;
        for (const ResolvedIncidentCeremonyRow& row : rows)
            if (row.op == Op::superseded) supersededRowIds.push_back(row.rowId);
        std::map<std::string, CredentialFingerprint> fingerprints;
        if (!supersededRowIds.empty()) {
            const SecretBytes envelope = Support::readStandardInput(CredentialIncidentCeremonyValues::maxBytes);
            if (envelope.size() == 0)
                return failWith("No values envelope arrived on stdin for the superseded rows: " + joined(supersededRowIds, ", "));
            const SecretBytes salt = Support::saltStore().fingerprintSalt();
            const std::map<std::string, SecretBytes> values =
                CredentialIncidentCeremonyValues::parse(envelope.exposedView(), supersededRowIds);
            for (const auto& [rowId, value] : values) fingerprints.emplace(rowId, CredentialFingerprinter::fingerprint(value, salt));
        }

        const CredentialIncidentCeremonyPrompt prompt = CredentialIncidentCeremonyPrompt::make(rows, request.reason);
        // The chain of what is about to be recorded, for the terminal that asked.
        (void)ProtectedPipeWrite::writeResult(viewOf(prompt.chainText() + "\n"), standardErrorDescriptor);

        // A run that could show the review but never ask for the password afterwards, or that has
        // no window at all, says so rather than reading as the person's cancel.
        if (const std::optional<std::string> unavailable = IncidentCeremonyReview::unavailableReason()) return failWith(*unavailable);
        if (const std::optional<std::string> unavailable = LaneDeviceOwner::unavailableReason()) return failWith(*unavailable);
        if (!IncidentCeremonyReview::present(prompt, request.requester, digest)) return failWith(ceremonyCancelled, exitIncomplete);

        Support::approveAsDeviceOwner(prompt.authenticationReason());

        const std::string actor = ceremonyActor(request.requester);
        std::map<std::string, std::string> openedIds;
        std::set<std::string> failedOpens;
        std::vector<CredentialIncidentCeremonyRowReceipt> receipts;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const ResolvedIncidentCeremonyRow& row = rows[index];
            const std::string op(vantle::rawValue(row.op));
            // One millisecond apart, so the register keeps the document's order.
            const BridgeDate at = now + std::chrono::milliseconds(static_cast<std::int64_t>(index));
            std::string incidentId;
            if (row.op == Op::open) {
                incidentId = CredentialIncidentIdentifier::make(now);
                openedIds[row.rowId] = incidentId;
            } else if (row.opensViaReference) {
                const auto opened = openedIds.find(*row.opensViaReference);
                if (opened == openedIds.end() || failedOpens.contains(*row.opensViaReference)) {
                    receipts.push_back(CredentialIncidentCeremonyRowReceipt::make(
                        row.rowId, op, std::nullopt, BulkHandoffRowState::failed,
                        CredentialIncidentCeremonyRowReceipt::unrecordedOpeningMessage(*row.opensViaReference)));
                    continue;
                }
                incidentId = opened->second;
            } else {
                incidentId = row.targetIncidentId.value_or("");
            }
            std::optional<CredentialFingerprint> newFingerprint;
            if (const auto found = fingerprints.find(row.rowId); found != fingerprints.end()) newFingerprint = found->second;
            try {
                store.append(CredentialIncidentCeremonyRequest::event(row.op, row.row, incidentId, actor, at, newFingerprint));
                receipts.push_back(
                    CredentialIncidentCeremonyRowReceipt::make(row.rowId, op, incidentId, BulkHandoffRowState::completed, std::nullopt));
            } catch (const std::exception& error) {
                const bool opening = row.op == Op::open;
                if (opening) failedOpens.insert(row.rowId);
                receipts.push_back(CredentialIncidentCeremonyRowReceipt::make(
                    row.rowId, op, opening ? std::nullopt : std::optional<std::string>(incidentId), BulkHandoffRowState::failed,
                    OperatorTextCut::prefix(error.what(), rowMessageCharacters)));
            }
        }
        const CredentialIncidentCeremonyReceipt receipt =
            CredentialIncidentCeremonyReceipt::make(digest, request.requester, std::move(receipts));
        return emit(receipt.toJSON(), receipt.failed == 0 ? LaneExit::success : exitPartial);
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
}

}  // namespace

}  // namespace vantle::IncidentRegisterLanes

namespace vantle::CredentialRegisterLane {

int read(const std::vector<std::string>& arguments) { return IncidentRegisterLanes::runRead(arguments); }

int mutate(const std::vector<std::string>& arguments) { return IncidentRegisterLanes::runMutate(arguments); }

int applyPlan(const std::vector<std::string>&) { return IncidentRegisterLanes::runPlan(); }

int applyCeremony(const std::vector<std::string>& arguments) { return IncidentRegisterLanes::runCeremony(arguments); }

}  // namespace vantle::CredentialRegisterLane
