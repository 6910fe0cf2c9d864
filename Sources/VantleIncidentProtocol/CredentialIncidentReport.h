#pragma once

// What the register reports: one incident as a view (the incident, the risk assessment of its
// coordinate, whether it is a live leak and the sentence that says so), the `incident list`,
// `incident show` and `incident status` documents built from views. All of it is pure: the
// caller reads the register and the risk declarations and prints what comes back.
//
// A live leak is a superseded incident never measured revoked, resolved or not: the leaked value
// may still authenticate, and every document says so.

#include "VantleCredentialProofs/Risk/CredentialRiskAssessment.h"
#include "VantleCredentialProofs/Risk/CredentialRiskCatalog.h"
#include "VantleIncidentProtocol/IncidentCommandParser.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleIncidentProtocol/CredentialIncident.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace vantle {

struct CredentialIncidentView {
    CredentialIncident incident;
    CredentialRiskAssessment risk;
    bool liveLeak = false;
    std::optional<std::string> liveLeakStatement;

    // The verdict and its sentence are the incident's at the time the view is built.
    CredentialIncidentView(CredentialIncident incident, CredentialRiskAssessment risk);

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("incident", &CredentialIncidentView::incident, DocumentFields::OneWayDocument<CredentialIncident>{}),
                               field("risk", &CredentialIncidentView::risk, DocumentFields::OneWayDocument<CredentialRiskAssessment>{}),
                               field("liveLeak", &CredentialIncidentView::liveLeak),
                               field("liveLeakStatement", &CredentialIncidentView::liveLeakStatement));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const CredentialIncidentView&, const CredentialIncidentView&) = default;
};

namespace CredentialIncidentReporting {

CredentialIncidentView view(const CredentialIncident& incident, const CredentialRiskCatalog& risk);
// The same view, taking the incident instead of copying it: for a writer that is done with it.
CredentialIncidentView view(CredentialIncident&& incident, const CredentialRiskCatalog& risk);
std::vector<CredentialIncidentView> views(std::vector<CredentialIncident> incidents, const CredentialRiskCatalog& risk);
// The views that pass every filter, in the order given. Coordinates match when either covers
// the other, so a "*" scope on either side matches every scope of the same plane and key.
std::vector<CredentialIncidentView> filter(std::vector<CredentialIncidentView> views, const IncidentCommand::ListFilters& filters);
// Whether the view passes every filter.
bool passes(const CredentialIncidentView& view, const IncidentCommand::ListFilters& filters);
// Keeps, in place and in their order, the incidents whose views pass every filter: the views
// filter() would keep, without holding every view at once.
void keep(std::vector<CredentialIncident>& incidents, const CredentialRiskCatalog& risk, const IncidentCommand::ListFilters& filters);
void keep(std::deque<CredentialIncident>& incidents, const CredentialRiskCatalog& risk, const IncidentCommand::ListFilters& filters);

}  // namespace CredentialIncidentReporting

struct CredentialIncidentListOutput {
    std::string status = "ok";
    std::int64_t count = 0;
    std::string riskFileSource;
    std::vector<CredentialIncidentView> incidents;

    CredentialIncidentListOutput(std::vector<CredentialIncidentView> incidents, std::string riskFileSource);
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(
            field("status", &CredentialIncidentListOutput::status), field("count", &CredentialIncidentListOutput::count),
            field("riskFileSource", &CredentialIncidentListOutput::riskFileSource),
            field(listKey, &CredentialIncidentListOutput::incidents, DocumentFields::OneWayList<CredentialIncidentView>{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // The document without its list, and the list's key: toJSON() is head() with listKey set
    // to the incidents' documents, for a printer that writes the list as it encodes it.
    static constexpr std::string_view listKey = "incidents";
    BridgeJSONValue head() const;
};

struct CredentialIncidentShowOutput {
    struct Event {
        std::string kind;
        BridgeDate at{};
        std::string actor;
        std::optional<std::string> detail;

        explicit Event(const CredentialIncidentEvent& event);
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("kind", &Event::kind), field("at", &Event::at), field("actor", &Event::actor),
                                   field("detail", &Event::detail));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        friend bool operator==(const Event&, const Event&) = default;
    };

    std::string status = "ok";
    CredentialIncident incident;
    CredentialRiskAssessment risk;
    bool liveLeak = false;
    std::optional<std::string> liveLeakStatement;
    std::string rotationStatement;
    std::vector<Event> events;

    // The events in any order; they are shown oldest first, equal times in the order given.
    CredentialIncidentShowOutput(CredentialIncident incident, CredentialRiskAssessment risk,
                                 const std::vector<CredentialIncidentEvent>& events);
    // Where the credential's rotation stands, in one sentence.
    static std::string rotationStatementFor(const CredentialIncident& incident);
    static constexpr auto fields() {
        using DocumentFields::field;
        using Self = CredentialIncidentShowOutput;
        return std::make_tuple(
            field("status", &Self::status), field("incident", &Self::incident, DocumentFields::OneWayDocument<CredentialIncident>{}),
            field("risk", &Self::risk, DocumentFields::OneWayDocument<CredentialRiskAssessment>{}), field("liveLeak", &Self::liveLeak),
            field("liveLeakStatement", &Self::liveLeakStatement), field("rotationStatement", &Self::rotationStatement),
            field("events", &Self::events, DocumentFields::OneWayList<Event>{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

struct CredentialIncidentStatusOutput {
    struct Counts {
        std::int64_t total = 0;
        std::int64_t unresolved = 0;
        std::int64_t critical = 0;
        std::int64_t high = 0;
        std::int64_t liveLeaks = 0;
        std::int64_t compromiseConfirmed = 0;
        std::int64_t compromiseSuspected = 0;
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("total", &Counts::total), field("unresolved", &Counts::unresolved),
                                   field("critical", &Counts::critical), field("high", &Counts::high),
                                   field("liveLeaks", &Counts::liveLeaks), field("compromiseConfirmed", &Counts::compromiseConfirmed),
                                   field("compromiseSuspected", &Counts::compromiseSuspected));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    static constexpr double defaultGracePeriod = IncidentCommandParser::defaultGracePeriod;
    static constexpr std::int32_t liveLeakExitCode = 5;

    std::string status = "ok";
    Counts counts;
    std::string riskFileSource;
    std::vector<CredentialIncidentView> unresolved;
    std::vector<CredentialIncidentView> liveLeaks;
    std::vector<std::string> liveLeaksPastGrace;
    double gracePeriodSeconds = defaultGracePeriod;
    std::int32_t exitCode = 0;
    std::string note;

    // Reported, not gated: the exit code is non-zero only when the caller opted in and a live
    // leak is older than the grace period (strictly).
    CredentialIncidentStatusOutput(const std::vector<CredentialIncidentView>& views, BridgeDate now, double gracePeriod,
                                   bool exitNonZeroOnLiveLeak, std::string riskFileSource);
    BridgeJSONValue toJSON() const;

    // The exit code and the note of a status whose caller opted in (or not) and that has (or has
    // not) a live leak past its grace period.
    struct Verdict {
        std::int32_t exitCode = 0;
        std::string note;
    };
    static Verdict verdict(bool exitNonZeroOnLiveLeak, bool anyPastGrace);
};

// The same status document worked out without a view held: the counts, the past-grace ids, the
// exit code and the note (the head, the document without its two lists of views), and the
// positions in `incidents` of those each list shows, in its order. The document is head() with
// unresolvedKey and liveLeaksKey set to the views of those positions: the bytes toJSON() of a
// CredentialIncidentStatusOutput of the same incidents' views gives, for a writer that makes each
// view as it writes it.
struct CredentialIncidentStatusLayout {
    static constexpr std::string_view unresolvedKey = "unresolved";
    static constexpr std::string_view liveLeaksKey = "liveLeaks";

    BridgeJSONValue head;
    std::vector<std::size_t> unresolved;  // most severe first, then the oldest discovery
    std::vector<std::size_t> liveLeaks;   // in the incidents' order
    std::int32_t exitCode = 0;

    static CredentialIncidentStatusLayout make(const std::deque<CredentialIncident>& incidents, const CredentialRiskCatalog& risk,
                                               BridgeDate now, double gracePeriod, bool exitNonZeroOnLiveLeak);
};

}  // namespace vantle
