// Reading, recognising and writing canonical documents, against nlohmann::json and (when its
// headers are installed) RapidJSON's DOM on the same bytes.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#if VANTLE_BENCHMARK_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#include "VantleDocuments/StrictJSON.h"

namespace {

using vantle::StrictJSONValue;

// Builds one document of about 1 MiB and times each library on those same bytes, reading them into
// a tree or writing a tree back out. The document is made on first use and kept for the whole run.
// Reading benchmarks build and destroy a tree in each iteration, while writing ones parse once
// before timing and then only encode. Rates are computed from the document's size, so they compare
// directly. The limit here, 8,388,608 bytes, is passed to the strict parser and leaves ample room
// above the document.
constexpr std::int64_t kLimit = 8 << 20;

// About 1 MiB in canonical form: a list of vault-like records with nested objects and arrays,
// ASCII and non-ASCII texts (some with escapes), integers, booleans and nulls.
const vantle::Bytes& document() {
    // The lambda runs once, on the first call. Callers fetch the reference before their timed
    // loop, so building the records is not measured.
    static const vantle::Bytes bytes = [] {
        // A hex escape takes in every hex digit that follows it, so the plain text after one must
        // start with some other character, or the literal must be split there. The quotes and the
        // tab in the fourth label need escaping in JSON.
        static const char* labels[] = {"Production database", "Caf\xC3\xA9 r\xC3\xA9servations",
                                       "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xAA\xE3\x83\x95\xE3\x82\xA3\xE3\x82\xB9",
                                       "Stripe \"live\" key\tmain", "M\xC3\xBCnchen \xE2\x86\x92 Z\xC3\xBCrich"};
        StrictJSONValue::Array records;
        std::size_t approximate = 0;
        // Stops at the first record that brings the estimate to 1,048,544 bytes or more, so the
        // number of records depends on how large each one is.
        for (int i = 0; approximate < (1u << 20) - 32; ++i) {
            // The values cycle with different periods, so neighbouring records differ. Record 127
            // gets label 2, 37 days, the tag team-8 and false as its last tag, and its size is
            // -(1005713 % 1000003), which is -5710.
            StrictJSONValue::Object attributes{
                {"created", 1700000000 + i},
                {"label", labels[i % 5]},
                {"rotation", StrictJSONValue::Object{{"days", 30 + i % 60}, {"last", nullptr}}},
                {"tags", StrictJSONValue::Array{"prod", "team-" + std::to_string(i % 17), i % 3 == 0}},
            };
            StrictJSONValue::Object record{
                {"account", "service-account-" + std::to_string(i)},
                {"attributes", std::move(attributes)},
                {"digest", "sha256:3f8a1c9e0b7d4a2f6e5c8b1a9d0e7f3c2b4a6d8e0f1c3b5a7d9e2f4c6b8a0d1e"},
                {"enabled", i % 2 == 0},
                {"id", "item-" + std::to_string(100000 + i)},
                {"size", -(i * 7919 % 1000003)},
            };
            StrictJSONValue element(std::move(record));
            // Must come before the move below, which empties the element. The extra byte stands
            // for the comma between records.
            approximate += element.canonicalData().size() + 1;
            records.push_back(std::move(element));
        }
        vantle::Bytes out = StrictJSONValue(StrictJSONValue::Object{{"records", std::move(records)}, {"version", 1}}).canonicalData();
        return out;
    }();
    return bytes;
}

void Parse(benchmark::State& state) {
    const auto& bytes = document();
    for (auto _ : state) {
        StrictJSONValue value = StrictJSONValue::parse(bytes, kLimit);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // The document's size is only steered towards 1 MiB, so the exact figure is reported beside
    // the timing.
    state.counters["documentBytes"] = static_cast<double>(bytes.size());
}
// No iteration count is fixed: each pass reads the same bytes and leaves nothing behind, so the
// library may choose how many to run.
BENCHMARK(Parse)->Unit(benchmark::kMicrosecond);

void ParseCanonical(benchmark::State& state) {
    const auto& bytes = document();
    for (auto _ : state) {
        StrictJSONValue value = StrictJSONValue::parseCanonical(bytes, kLimit);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["documentBytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(ParseCanonical)->Unit(benchmark::kMicrosecond);

// Each iteration encodes into a new buffer, so allocating and freeing the output is part of the
// time.
void CanonicalData(benchmark::State& state) {
    const auto& bytes = document();
    const StrictJSONValue value = StrictJSONValue::parseCanonical(bytes, kLimit);
    for (auto _ : state) {
        vantle::Bytes encoded = value.canonicalData();
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(CanonicalData)->Unit(benchmark::kMicrosecond);

void NlohmannParse(benchmark::State& state) {
    const auto& bytes = document();
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMicrosecond);

// By default dump writes no whitespace and leaves non-ASCII text as UTF-8, which keeps its output
// close to the canonical form.
void NlohmannDump(benchmark::State& state) {
    const auto& bytes = document();
    const nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end());
    for (auto _ : state) {
        std::string encoded = value.dump();
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(NlohmannDump)->Unit(benchmark::kMicrosecond);

#if VANTLE_BENCHMARK_RAPIDJSON
// Into its DOM with its default pool allocator, from bytes it may not modify, as the strict
// reader reads. The second form also checks UTF-8, which the strict reader always does.
template <unsigned flags>
void RapidJSONParse(benchmark::State& state) {
    const auto& bytes = document();
    for (auto _ : state) {
        rapidjson::Document value;
        // The length is passed along, so the bytes need no terminating zero.
        value.Parse<flags>(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (value.HasParseError()) state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
// The explicit names keep the two instantiations of the template apart in the report and easy to
// select by filter.
BENCHMARK(RapidJSONParse<rapidjson::kParseDefaultFlags>)->Name("RapidJSONParse")->Unit(benchmark::kMicrosecond);
BENCHMARK(RapidJSONParse<rapidjson::kParseValidateEncodingFlag>)->Name("RapidJSONParseValidatingUTF8")->Unit(benchmark::kMicrosecond);

// The buffer and writer are made afresh in each iteration, so the buffer's growth is timed, as it
// is for the other writers. Accept walks the tree and sends its values to the writer as events.
void RapidJSONWrite(benchmark::State& state) {
    const auto& bytes = document();
    rapidjson::Document value;
    value.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(RapidJSONWrite)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
