#pragma once

// The stand-in production tool (tests/standins/tollhouse) in a temporary home: the test writes
// its fixture catalog and failure mode, runs it through the real runner, and reads back what it
// received (argv, environment, stdin) from its log.

#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "support/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantle::testing {

inline std::filesystem::path tollhouseStandInPath() { return std::filesystem::path(VANTLE_SOURCE_DIR) / "tests/standins/tollhouse"; }

// A catalog of one project "payments" with API_TOKEN and WEBHOOK_SECRET.
inline std::string paymentsCatalog() {
    return R"({"version":1,"projects":[{"project":"payments","fields":[)"
           R"({"id":"host:payments:API_TOKEN","key":"API_TOKEN","optional":false},)"
           R"({"id":"host:payments:WEBHOOK_SECRET","key":"WEBHOOK_SECRET","optional":true}]}]})";
}

class TollhouseStandIn {
public:
    explicit TollhouseStandIn(std::string catalog = paymentsCatalog()) : folder_(home_.path() / ".tollhouse-standin") {
        std::filesystem::create_directories(folder_);
        write("catalog.json", catalog);
    }
    const std::filesystem::path& home() const { return home_.path(); }
    const std::filesystem::path& folder() const { return folder_; }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    void setMode(const std::string& mode) const { write("mode", mode); }

    TollhouseRunner runner(std::chrono::milliseconds limit = TollhouseRunner::defaultTimeLimit,
                           std::filesystem::path executable = tollhouseStandInPath()) const {
        return TollhouseRunner(std::move(executable), home_.path(), "tester", limit);
    }
    TollhouseClient client(std::chrono::milliseconds limit = TollhouseRunner::defaultTimeLimit) const {
        return TollhouseClient(runner(limit));
    }

    // Every run the stand-in logged, oldest first.
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> runs;
        std::ifstream stream(folder_ / "log.jsonl");
        std::string line;
        while (std::getline(stream, line)) runs.push_back(nlohmann::json::parse(line));
        return runs;
    }
    std::string logText() const {
        std::ifstream stream(folder_ / "log.jsonl");
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

private:
    TemporaryFolder home_{"vt-tollhouse"};
    std::filesystem::path folder_;
};

}  // namespace vantle::testing
