// What the build hands over: the per-test time limit of the suite itself.

#include "VantlePlatform/ChildProcess.h"
#include "support/CodeSigningFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantle::testing {
namespace {

using namespace std::chrono_literals;

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += item + "\n";
    return text;
}

// A test that hangs must end at its own limit, not at the limit of the whole run.
TEST(TestSuite, EveryTestHasATimeLimit) {
    ChildProcessOptions list;
    list.executable = VANTLE_CTEST_COMMAND;
    list.arguments = {"--show-only=json-v1", "--test-dir", VANTLE_BINARY_DIR};
    list.environment = {"PATH=/usr/bin:/bin"};
    auto result = ChildProcess::run(list, {}, 120s);
    ASSERT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
    const auto document = nlohmann::json::parse(stringOf(result.standardOutput));
    ASSERT_FALSE(document.at("tests").empty());
    std::vector<std::string> unlimited;
    for (const auto& test : document.at("tests")) {
        double limit = 0;
        for (const auto& property : test.value("properties", nlohmann::json::array())) {
            if (property.at("name") == "TIMEOUT") limit = property.at("value").get<double>();
        }
        if (limit <= 0) unlimited.push_back(test.at("name").get<std::string>());
    }
    EXPECT_TRUE(unlimited.empty()) << joined(unlimited);
}

}  // namespace
}  // namespace vantle::testing
