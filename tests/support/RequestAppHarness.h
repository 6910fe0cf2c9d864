#pragma once

// The real app answering agents' requests end to end (RealAppTest), with what the request tests
// share: the device-owner check answered from a script the test writes, projects authorized for
// project keys, and shell pipelines run in the test world.

#include "support/RealAppHarness.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantle::testing {

class RequestAppTest : public RealAppTest {
protected:
    // The device-owner check answers from the script the test writes; `appVariables_` go to the
    // app and the tool as well.
    void addEnvironment(std::vector<std::string>& variables) const override {
        variables.push_back("VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + authScript().string());
        variables.insert(variables.end(), appVariables_.begin(), appVariables_.end());
    }

    std::filesystem::path authScript() const { return home_ / "device-auth"; }
    void scriptAnswers(const std::string& answers) const { std::ofstream(authScript(), std::ios::trunc) << answers; }

    // Authorizes one project for project keys, as the registry records it.
    void authorize(const std::string& project) const {
        const std::filesystem::path folder = home_ / ".local/share/Vantle/ProjectKeys/v1";
        std::filesystem::create_directories(folder);
        for (std::filesystem::path p = folder; p != home_; p = p.parent_path())
            std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        std::ofstream(folder / "projects.json", std::ios::trunc)
            << R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":")" + project +
                   R"(","keys":[],"reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])";
    }

    // A pipeline run with the test world's variables; $TOOL is `vantle`, $APP is `Vantle`.
    ToolRun shell(const std::string& line) const {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", line};
        options.environment = environment();
        options.environment.push_back("TOOL=" + tool.string());
        options.environment.push_back("APP=" + app.string());
        options.workingDirectory = home_;
        ChildProcess::Result result = ChildProcess::run(options, {}, std::chrono::seconds(90));
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    std::vector<std::string> appVariables_;
};

}  // namespace vantle::testing
