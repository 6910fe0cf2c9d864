#pragma once

// The app lane behind `vantle bulk status` and `vantle bulk cancel`: a stored plan's journal lies
// in the protected state, written only by the app, so the tool asks the app to read it (status)
// or to retire the plan with it (cancel). It asks nobody and never takes a value. The words after
// the flag are the tool's own ("status <digest>", "cancel <digest>"), checked again by the bulk
// grammar. It prints one document: the status or the retirement, or an error document. Statuses:
// 0 done, 64 a grammar error or a sub-command that is not one of these, 65 no accepted plan is
// stored for the digest, 1 the store failed.

#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantleDocuments/BridgeJSON.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle::BulkHandoffJournalLane {

inline constexpr std::string_view flag = "--bulk-journal";

int run(const std::vector<std::string>& arguments);

// The status document of a stored plan and its journal: the counts, the rows still to deliver,
// and each row with its journaled state.
BridgeJSONValue statusDocument(const ResolvedBulkHandoffPlan& plan, const BulkHandoffJournal& journal);

}  // namespace vantle::BulkHandoffJournalLane
