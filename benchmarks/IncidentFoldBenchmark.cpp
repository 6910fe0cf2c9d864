// The fold of a register's events into its incidents is linear in the events: the register of
// 10,000 events over 1,000 incidents (100×) takes about a hundred times the register of 100
// events over 10 incidents (1×). Each incident has ten events: its opening, remediations, a
// supersession, a revocation and a resolution, given in file order with times out of order.

#include <benchmark/benchmark.h>

#include "VantleIncidentProtocol/CredentialIncident.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace vantle;
using namespace std::chrono_literals;

constexpr std::int64_t eventsPerIncident = 10;

std::vector<CredentialIncidentEvent> registerOf(std::int64_t incidents) {
    const BridgeDate start = BridgeDate(std::chrono::sys_days(std::chrono::year{2026} / 1 / 1));
    std::vector<CredentialIncidentEvent> events;
    events.reserve(static_cast<std::size_t>(incidents * eventsPerIncident));
    // Incidents interleave in the file as they do in a register that several lanes write.
    for (std::int64_t step = 0; step < eventsPerIncident; ++step) {
        for (std::int64_t incident = 0; incident < incidents; ++incident) {
            const std::string id = "inc-20260101-" + std::to_string(10000000 + incident);
            CredentialIncidentEvent event{
                .incidentId = id, .at = start + std::chrono::minutes(incident) + std::chrono::seconds(9 - step), .actor = "codex"};
            if (step == 0) {
                event.kind = CredentialIncidentEventKind::opened;
                event.coordinate = CredentialCoordinate::parse("env:svc/KEY_" + std::to_string(incident));
                event.exposure = CredentialExposure::agentTranscript;
                event.narrative = ValueFreeText("Pasted into a transcript", "narrative", 2000);
            } else if (step < 7) {
                event.kind = CredentialIncidentEventKind::remediated;
                event.action = CredentialRemediationAction::detectionAdded;
            } else if (step == 7) {
                event.kind = CredentialIncidentEventKind::superseded;
                event.newFingerprint = CredentialFingerprint("hmac-sha256:0123456789ab");
            } else if (step == 8) {
                event.kind = CredentialIncidentEventKind::revoked;
                event.evidence = ValueFreeText("curl returned 401", "evidence", 1000);
            } else {
                event.kind = CredentialIncidentEventKind::resolved;
            }
            events.push_back(std::move(event));
        }
    }
    return events;
}

// The argument is the scale: 1 is 100 events over 10 incidents, 100 is 10,000 over 1,000. At
// 1000 the register (about 50 MB of events) no longer fits the caches, and each event costs more.
void BM_IncidentFoldIsLinear(benchmark::State& state) {
    const std::int64_t incidents = 10 * state.range(0);
    const std::vector<CredentialIncidentEvent> events = registerOf(incidents);
    for (auto _ : state) {
        auto folded = CredentialIncident::foldRegister(events);
        benchmark::DoNotOptimize(folded.data());
        if (static_cast<std::int64_t>(folded.size()) != incidents) state.SkipWithError("an incident was lost");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
    state.counters["events"] = static_cast<double>(events.size());
}

}  // namespace

BENCHMARK(BM_IncidentFoldIsLinear)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
