// What `vantle bulk` does before it hands anything on: a plan document read strictly, checked
// row by row, digested and answered with its rejections, and a submit's request filed in the
// bulk store. Plans larger than the 200 rows a plan may hold are still read and checked whole (a
// plan is refused whole, with every row's findings): 1,000 rows fit in the 512 KiB a document
// may have; 10,000 rows do not, so the tool refuses that document by its size before parsing,
// and the in-memory benchmark shows how the checks themselves grow from 1,000 to 10,000 rows.

#include <benchmark/benchmark.h>

#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleBulkProtocol/BulkHandoffPlan.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace vantle;

std::string planDocument(std::int64_t rows) {
    std::string text = R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"Codex","reason":"Rotate the billing keys","rows":[)";
    char row[160];
    for (std::int64_t index = 0; index < rows; ++index) {
        std::snprintf(row, sizeof row, R"(%s{"project":"billing","field":"svc:KEY_%06lld","consumerReadPath":"governed"})",
                      index ? "," : "", static_cast<long long>(index));
        text += row;
    }
    return text + "]}";
}

BridgeJSONValue rejectionOutput(const BulkHandoffPlanRequest& plan, const std::vector<BulkHandoffRejection>& rejections) {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("digest", BridgeJSONValue(plan.digest()));
    object.set("rejections", BridgeJSON::documentArray(rejections));
    object.set("status", BridgeJSONValue(std::string("rejected")));
    return object;
}

// The tool's `bulk plan` path on the document's bytes: read, check, digest, write the answer.
void BM_BulkPlanValidateAndWrite(benchmark::State& state) {
    const std::string text = planDocument(state.range(0));
    const Bytes document(text.begin(), text.end());
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    bool refusedBySize = false;
    for (auto _ : state) {
        try {
            const BulkHandoffPlanRequest plan = BulkHandoffPlanRequest::parse(document);
            const auto rejections = plan.staticRejections();
            benchmark::DoNotOptimize(LaneResultOutput::write(rejectionOutput(plan, rejections), sink));
        } catch (const std::exception&) {
            refusedBySize = true;
        }
    }
    ::close(sink);
    state.counters["documentBytes"] = static_cast<double>(document.size());
    state.counters["refusedBySize"] = refusedBySize ? 1 : 0;
}
BENCHMARK(BM_BulkPlanValidateAndWrite)->Arg(200)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The checks, digest and answer alone, on a plan already in memory: the growth of the row checks
// without the document limit.
void BM_BulkPlanChecksInMemory(benchmark::State& state) {
    const std::string text = planDocument(1);
    BulkHandoffPlanRequest plan = BulkHandoffPlanRequest::parse(Bytes(text.begin(), text.end()));
    const BulkHandoffPlanRow row = plan.rows.front();
    plan.rows.clear();
    for (std::int64_t index = 0; index < state.range(0); ++index) {
        BulkHandoffPlanRow next = row;
        next.field = "svc:KEY_" + std::to_string(index);
        plan.rows.push_back(std::move(next));
    }
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        const auto rejections = plan.staticRejections();
        benchmark::DoNotOptimize(LaneResultOutput::write(rejectionOutput(plan, rejections), sink));
    }
    ::close(sink);
}
BENCHMARK(BM_BulkPlanChecksInMemory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// `bulk submit`'s write: the stored plan (the largest a plan may be) read back and validated, the
// request validated and filed in the inbox, in a store under the build tree.
void BM_BulkSubmitWritesItsRequest(benchmark::State& state) {
    const std::filesystem::path root = std::filesystem::path(VANTLE_BENCHMARK_DIR) / "bulk-store";
    std::filesystem::remove_all(root);
    const BulkHandoffStore store(root);
    const BridgeDate now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::vector<ResolvedBulkHandoffRow> rows;
    for (std::size_t position = 1; position <= BulkHandoffPlanRequest::maxRows; ++position) {
        ResolvedBulkHandoffRow row;
        char id[16];
        std::snprintf(id, sizeof id, "row-%03zu", position);
        row.rowId = id;
        row.project = row.namespace_ = "billing";
        row.fieldId = row.key = "KEY_" + std::to_string(position);
        row.destinationId = std::string(BulkHandoffDestinationCatalog::governedPlaneDestinationId);
        rows.push_back(std::move(row));
    }
    const ResolvedBulkHandoffPlan plan("sha256:" + std::string(64, 'b'), now, false, "Rotate the billing keys", "Codex", rows,
                                       std::nullopt);
    store.savePlan(plan, now);
    for (auto _ : state) {
        const BulkHandoffRequest request(Uuid::random(), plan.digest, now, now + std::chrono::hours(1));
        store.enqueue(request, now);
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_BulkSubmitWritesItsRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
