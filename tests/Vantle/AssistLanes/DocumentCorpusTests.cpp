// The assist lanes' receipts write the bytes they wrote before their fields were declared.

#include "Vantle/AssistLanes/AssistStatusLane.h"
#include "Vantle/AssistLanes/AssistSweepLane.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

// Each document is checked once filled and once sparse, because a field without a value is where a
// change of encoding is easily missed.
TEST(AssistLaneDocumentCorpus, ReceiptsWriteTheRecordedBytes) {
    // The requester's name holds quotation marks and a non-ASCII letter, so the recorded bytes
    // also fix how strings are escaped. The reply time is 172800 seconds on, which is the 2
    // requested days.
    AssistStatusLane::PendingInboundRequestRow row{.requestId = "access-1",
                                                   .requesterName = "Bo \"\u00e9\"",
                                                   .groupDisplayName = "Acme",
                                                   .project = "acme",
                                                   .requestedDays = 2,
                                                   .createdAt = goldenDate,
                                                   .respondBy = goldenDate + seconds(172800),
                                                   .awaitingResponse = true};
    expectGoldenBytes("Vantle/AssistLanes/PendingInboundRequestRow", bridgeBytes(row.toJSON()));
    // Clearing the optional project and changing nothing else isolates how an absent value is
    // written.
    row.project.reset();
    expectGoldenBytes("Vantle/AssistLanes/PendingInboundRequestRow-empty", bridgeBytes(row.toJSON()));

    // The repeated "grant-2" shows that encoding keeps duplicates, "grant/3" fixes how a slash is
    // written, and the failure message does the same for quotation marks.
    AssistSweepLane::Receipt sweep{
        .status = "partial",
        .generatedAt = goldenDate,
        .executed = true,
        .staleGrantIds = {"grant-1"},
        .liveGrantIds = {"grant-2", "grant-2"},
        .unknownGrantIds = {"grant/3"},
        .unservedGrants = {AssistConnectorReconciliation::UnservedGrant{
            .grantId = "grant-4", .peer = "Ana", .groupDisplayName = "Acme", .expiresAt = goldenDate + seconds(60)}},
        .removedGrantIds = {"grant-1"},
        .staleCachedKeyGrantIds = {"grant-5"},
        .sweptCachedKeyGrantIds = {"grant-5"},
        .failures = {AssistSweepLane::Receipt::Failure{.grantId = "grant-6", .message = "The tool said \"no\"."}},
        .note = "One key could not be removed."};
    expectGoldenBytes("Vantle/AssistLanes/AssistSweepLaneReceipt", bridgeBytes(sweep.toJSON()));
    // Only status and generatedAt are given, so the other fields are encoded from their defaults.
    expectGoldenBytes("Vantle/AssistLanes/AssistSweepLaneReceipt-empty",
                      bridgeBytes(AssistSweepLane::Receipt{.status = "ok", .generatedAt = goldenDate}.toJSON()));
}

}  // namespace
}  // namespace vantle
