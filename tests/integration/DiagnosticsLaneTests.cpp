// The diagnostics lane of the real Vantle executable, against a temporary home.

#include "support/CodeSigningFixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantle::testing {
namespace {

TEST(DiagnosticsLaneProcess, AFreshHomeReportsAnEmptyJournal) {
    // The reset comes first so that both reports below start from an empty journal, whatever
    // earlier runs recorded.
    auto reset = run(stagedMain(), {"--diagnostics", "--reset"});
    ASSERT_EQ(reset.status, 0) << reset.err;

    auto text = run(stagedMain(), {"--diagnostics"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("No diagnostics recorded yet. Run the app, then check again."), std::string::npos) << text.out;

    // The same state in its machine form: the text report says it in a sentence, this one as a
    // count of 0.
    auto json = run(stagedMain(), {"--diagnostics", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document.at("recordCount"), 0);
}

TEST(DiagnosticsLaneProcess, AnUnknownOptionIsAUsageError) {
    auto result = run(stagedMain(), {"--diagnostics", "--x"});
    // 64 is EX_USAGE of sysexits.h. The error document still goes to standard output, so a caller
    // can parse the refusal like any answer.
    EXPECT_EQ(result.status, 64);
    auto document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document.at("status"), "error");
    EXPECT_FALSE(document.at("message").get<std::string>().empty());
}

}  // namespace
}  // namespace vantle::testing
