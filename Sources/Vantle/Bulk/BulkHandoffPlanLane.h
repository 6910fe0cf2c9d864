#pragma once

// The app lane that accepts a value-free bulk plan on stdin: parses it again in full, resolves
// every row against the live production schema (or the dry-run fixture) and, when every row
// resolved, stores the resolved plan with a fresh journal under its digest in the bulk store. It
// prints one document: the plan receipt, or an error document. It never takes a value and never
// prompts. Statuses: 0 accepted and stored, 65 refused whole (nothing stored), 64 an empty or
// unparsable document, 1 stdin unreadable, resolution failed or the store refused the plan.

#include "Vantle/Bulk/BulkHandoffPlanResolver.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle::BulkHandoffPlanLane {

inline constexpr std::string_view flag = "--bulk-plan";

inline constexpr std::string_view rejectedNote =
    "No plan was stored. Fix every rejection and submit the plan again; a bulk plan is accepted whole or not at all.";
inline constexpr std::string_view acceptedNote =
    "Destinations are now fixed for this digest. Run `vantle bulk submit --expected-digest <digest>` to open the ceremony.";

// The lane; words after the flag are ignored.
int run(const std::vector<std::string>& arguments);

// The receipt document of an outcome (the stored plan's rows when accepted).
BridgeJSONValue receipt(const BulkHandoffPlanResolver::Outcome& outcome, const BulkHandoffPlanRequest& request);

// Stores an accepted outcome, writes its receipt and gives the status.
int emit(const BulkHandoffPlanResolver::Outcome& outcome, const BulkHandoffPlanRequest& request, const BulkHandoffStore& store);

}  // namespace vantle::BulkHandoffPlanLane
