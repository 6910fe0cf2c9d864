#pragma once

// The fold of a register's events into its incidents as the events are read, one at a time:
// what it keeps is each incident's state (its first opening, its remediations, its first
// supersession and revocation, its latest resolution), never the events themselves, so reading a
// register costs memory in proportion to its incidents. The result is the one
// CredentialIncident::foldRegister gives for the same events in the same order.
//
//   CredentialIncidentFold fold;
//   for each event of the register, in file order: fold.add(event);
//   std::vector<CredentialIncident> incidents = std::move(fold).incidents();
//
// A reader of a large register that filters the incidents and writes them one by one takes them
// as a deque instead (takeIncidents): it is filled as the fold's own states are released and put
// in order where it stands, so no moment holds every incident twice.

#include "VantleIncidentProtocol/CredentialIncident.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantle {

class CredentialIncidentFold {
public:
    // One more event, after every event added before it in the register's order.
    void add(CredentialIncidentEvent event);
    // Every incident whose events hold a complete first opening, newest discovery first, ties in
    // the order in which their ids first appeared.
    std::vector<CredentialIncident> incidents() &&;
    // The same incidents in the same order, each made as its state is released.
    std::deque<CredentialIncident> takeIncidents() &&;

private:
    struct Dated {
        BridgeDate at{};
        std::optional<std::string> text;
    };
    struct State {
        std::optional<CredentialIncidentEvent> opening;
        std::vector<CredentialRemediationRecord> remediation;  // in the order added
        std::optional<Dated> superseded;
        std::optional<Dated> revoked;
        std::optional<BridgeDate> resolvedAt;
    };
    std::unordered_map<std::string, std::size_t> indexOf_;
    // In the order the ids first appeared; a deque, so that it grows without copying every state
    // and gives each back as it is folded.
    std::deque<State> states_;
};

}  // namespace vantle
