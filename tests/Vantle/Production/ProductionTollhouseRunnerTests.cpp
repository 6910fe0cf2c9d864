#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace vantle {
namespace {

using testing::TemporaryFolder;
using testing::TollhouseStandIn;

std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const TollhouseClientError& error) {
        EXPECT_EQ(error.kind(), TollhouseClientError::Case::failed);
        return error.what();
    }
    ADD_FAILURE() << "the run did not fail";
    return {};
}

void writeFile(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::permissions(path, mode);
}

constexpr auto executableMode = std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// Each way the tool cannot be run, with the sentence the person and the agent read. None of them
// starts a child.
TEST(TollhouseRunner, RefusesAToolThatCannotRunWithItsSentence) {
    TollhouseStandIn standIn;
    const auto tools = standIn.home() / "tools";
    std::filesystem::create_directories(tools);
    const auto missing = tools / "missing";
    const auto dangling = tools / "dangling";
    std::filesystem::create_symlink(tools / "removed-build-output", dangling);
    const auto notExecutable = tools / "not-executable";
    writeFile(notExecutable, "#!/bin/sh\nexit 0\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto envInterpreter = tools / "env-interpreter";
    writeFile(envInterpreter, "#!/usr/bin/env -S vt-no-such-interpreter --no-warnings\n", executableMode);
    const auto absoluteInterpreter = tools / "absolute-interpreter";
    writeFile(absoluteInterpreter, "#!/nonexistent/bin/zsh\necho hi\n", executableMode);

    struct Case {
        const char* situation;
        std::filesystem::path tool;
        std::optional<std::string> host;
        std::string sentence;
    } cases[] = {
        {"nothing at the path", missing, std::nullopt,
         "The Tollhouse CLI is not installed at " + missing.string() + ". Install it, then retry."},
        {"a dangling link", dangling, std::nullopt,
         "The Tollhouse CLI is missing: " + dangling.string() + " points at " + (tools / "removed-build-output").string() +
             ", which is not there. It is a build artifact, so this is normal for a few seconds during a rebuild — retry "
             "shortly. If it persists, rebuild and reinstall the tollhouse CLI."},
        {"not executable", notExecutable, std::nullopt,
         "The Tollhouse CLI at " + notExecutable.string() +
             " is present but not executable. A rebuild writes the file before marking it executable, so retry shortly."},
        {"env names a missing interpreter after its options", envInterpreter, std::nullopt,
         "The Tollhouse CLI at " + envInterpreter.string() +
             " needs `vt-no-such-interpreter`, which is not on the PATH this app runs commands with. `tollhouse` itself is "
             "fine — its interpreter is missing. Reinstall or restore `vt-no-such-interpreter`, then retry."},
        {"an absolute interpreter that is missing", absoluteInterpreter, std::nullopt,
         "The Tollhouse CLI at " + absoluteInterpreter.string() +
             " needs `/nonexistent/bin/zsh`, which is not on the PATH this app runs commands with. `tollhouse` itself is "
             "fine — its interpreter is missing. Reinstall or restore `/nonexistent/bin/zsh`, then retry."},
        // The host is judged before the file is looked at.
        {"a host with a space", missing, "bad host", "The production host coordinate is invalid"},
        {"a host with a slash", missing, "a/b", "The production host coordinate is invalid"},
        {"a host of 65 characters", missing, std::string(65, 'h'), "The production host coordinate is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        const TollhouseRunner runner = standIn.runner(TollhouseRunner::defaultTimeLimit, c.tool);
        EXPECT_EQ(failureOf([&] { runner.run({"app", "secrets", "catalog", "--json"}, std::nullopt, false, c.host); }), c.sentence);
    }
    EXPECT_TRUE(standIn.log().empty());
}

TEST(TollhouseRunner, EndsAHungToolAtItsLimit) {
    TollhouseStandIn standIn;
    standIn.setMode("hang");
    const TollhouseRunner runner = standIn.runner(std::chrono::milliseconds(1500));
    EXPECT_EQ(failureOf([&] { runner.run({"app", "secrets", "catalog", "--json"}, std::nullopt, false, std::nullopt); }),
              "Tollhouse did not finish within 1 seconds and was stopped. If this was a write, production may already hold the "
              "new values: inspect current key identities before retrying.");
    EXPECT_EQ(standIn.log().size(), 1u);
}

// The tool writes 1 MiB to each output before it reads its 1 MiB input: only a runner that drains
// both while it writes finishes.
TEST(TollhouseRunner, DeliversALargeInputWhileTheToolFloodsBothOutputs) {
    TollhouseStandIn standIn;
    standIn.setMode("flood");
    const Bytes input(1u << 20, 'i');
    const Bytes output = standIn.runner(std::chrono::seconds(60))
                             .run({"app", "secrets", "intake", "payments", "--confirm", "--json"}, ByteView(input), false, std::nullopt);
    EXPECT_EQ(output.size(), 1u << 20);
    const auto runs = standIn.log();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["stdin"].get<std::string>().size(), 1u << 20);
}

TEST(TollhouseRunner, ReportsAnInputTheToolNeverTook) {
    TemporaryFolder home;
    const auto tool = home.path() / "closes-input";
    writeFile(tool, "#!/bin/sh\nexec 0<&-\nexit 0\n", executableMode);
    const TollhouseRunner runner(tool, home.path(), "tester", std::chrono::seconds(30));
    const Bytes input(4u << 20, 'v');
    EXPECT_EQ(failureOf([&] { runner.run({}, ByteView(input), true, std::nullopt); }),
              "Tollhouse closed its input before the request was delivered");
}

TEST(TollhouseRunner, GivesTheToolOnlyItsFixedEnvironment) {
    TollhouseStandIn standIn;
    const auto output = standIn.runner().run({"app", "secrets", "catalog", "--json"}, std::nullopt, false, std::string("prod-1.eu"));
    EXPECT_FALSE(output.empty());
    const auto runs = standIn.log();
    ASSERT_EQ(runs.size(), 1u);
    const auto& environment = runs[0]["env"];
    std::set<std::string> names;
    for (auto entry = environment.begin(); entry != environment.end(); ++entry) names.insert(entry.key());
    std::set<std::string> expected{"HOME", "LC_ALL", "NO_COLOR", "PATH", "USER", "TOLLHOUSE_HOST"};
    // Only an absolute SSH_AUTH_SOCK or XDG_CONFIG_HOME of this process may ride along.
    for (const char* name : {"SSH_AUTH_SOCK", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        if (value && value[0] == '/') expected.insert(name);
    }
    // The interpreter may add its own locale coercion; nothing of this process's environment does.
    names.erase("LC_CTYPE");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(environment["HOME"], standIn.home().string());
    EXPECT_EQ(environment["LC_ALL"], "en_US.UTF-8");
    EXPECT_EQ(environment["NO_COLOR"], "1");
    EXPECT_EQ(environment["USER"], "tester");
    EXPECT_EQ(environment["TOLLHOUSE_HOST"], "prod-1.eu");
    EXPECT_EQ(environment["PATH"], standIn.home().string() + "/.local/bin:" + standIn.home().string() +
                                       "/.bun/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(TollhouseRunner, CopiesOnlyAbsoluteAgentAndConfigPaths) {
    const auto environment = TollhouseRunner::safeEnvironment(
        {"SSH_AUTH_SOCK=agent.sock", "XDG_CONFIG_HOME=/home/p/.config", "TOLLHOUSE_HOST=ambient", "SECRET_TOKEN=x", "PATH=/evil"},
        std::nullopt, "/home/p", "p");
    EXPECT_EQ(environment, (std::vector<std::string>{"HOME=/home/p", "LC_ALL=en_US.UTF-8", "NO_COLOR=1",
                                                     "PATH=" + TollhouseRunner::searchPath("/home/p"), "USER=p",
                                                     "XDG_CONFIG_HOME=/home/p/.config"}));
    const auto withSocket = TollhouseRunner::safeEnvironment({"SSH_AUTH_SOCK=/tmp/agent.sock"}, std::nullopt, "/home/p", "p");
    EXPECT_EQ(withSocket.back(), "SSH_AUTH_SOCK=/tmp/agent.sock");
}

TEST(TollhouseRunner, FailedReadsCarryTheToolsTextAndFailedWritesAFixedSentence) {
    TollhouseStandIn standIn;
    const TollhouseRunner runner = standIn.runner();
    const std::vector<std::string> read{"app", "secrets", "catalog", "--json"};

    standIn.setMode("stderr:\n  Something broke upstream  \n\n");
    EXPECT_EQ(failureOf([&] { runner.run(read, std::nullopt, false, std::nullopt); }), "Something broke upstream");
    standIn.setMode("stderr: \n\t\n");
    EXPECT_EQ(failureOf([&] { runner.run(read, std::nullopt, false, std::nullopt); }), "Tollhouse failed with exit 1");

    // The tool echoes its input into its error text; a run that carried a value reports none of it.
    standIn.setMode("echo-input");
    const std::string value = "sk_live_do_not_echo";
    const Bytes input(value.begin(), value.end());
    const std::string sentence =
        failureOf([&] { runner.run({"app", "secrets", "intake", "payments", "--confirm"}, ByteView(input), true, std::nullopt); });
    EXPECT_EQ(sentence, "Tollhouse rejected the protected transaction without returning a value-free receipt");
    EXPECT_NE(standIn.logText().find(value), std::string::npos);  // it did reach the tool
}

// The white space trimmed from a failed read's text is Unicode's: no-break and ideographic
// spaces, the next-line control and the line and paragraph separators go at the ends too, and
// stay inside.
TEST(TollhouseRunner, AFailedReadsTextIsTrimmedOfUnicodeWhiteSpace) {
    TemporaryFolder home;
    const auto tool = home.path() / "fails";
    const struct {
        const char* situation;
        const char* printed;  // printf octal escapes
        std::string text;
    } cases[] = {
        {"no-break and em spaces before, next line and line separator after",
         "\\302\\240\\342\\200\\203Something\\302\\240broke\\302\\205\\342\\200\\250\\n", "Something\u00A0broke"},
        {"nothing but Unicode white space", "\\302\\240\\342\\200\\251\\343\\200\\200", "Tollhouse failed with exit 1"},
        {"ASCII white space", "\\t broke \\r\\n", "broke"},
    };
    for (const auto& c : cases) {
        writeFile(tool, std::string("#!/bin/sh\nprintf '") + c.printed + "' >&2\nexit 1\n", executableMode);
        const TollhouseRunner runner(tool, home.path(), "tester", std::chrono::seconds(30));
        EXPECT_EQ(failureOf([&] { runner.run({}, std::nullopt, false, std::nullopt); }), c.text) << c.situation;
    }
}

TEST(TollhouseRunner, MapsAProtectedFailureToOneFixedSentence) {
    struct Case {
        const char* situation;
        std::string standardError;
        std::string sentence;
    } cases[] = {
        {"missing required fields", "x Secret intake is missing required field(s): A, B",
         "Tollhouse refused this field because unrelated required fields are missing. Update the Vantle/Tollhouse field-scoped "
         "intake contract; no production write occurred."},
        {"field-scoped envelope", "Field-scoped secret intake requires exactly one value",
         "Tollhouse refused an intake envelope that does not match the approved single field; no production write occurred."},
        {"undeclared field", "Secret intake contains undeclared field host:p:X",
         "Tollhouse refused an undeclared secret field. Refresh the project schema before retrying; no production write occurred."},
        {"create-only inside a longer text that echoes the value", "echo sk_live_1\nSecret intake is create-only; API_TOKEN exists\n",
         "Tollhouse refused to overwrite an existing secret. Refresh its key identity and retry only the missing destination; do "
         "not regenerate completed rows."},
        {"cairnhold status", "Cairnhold request failed with HTTP 409: conflict",
         "Cairnhold rejected the protected transaction (HTTP 409). Inspect the transaction and current key identities before "
         "retrying; completed rows must not be regenerated."},
        {"actor type", "error: --actor-type must be agent or human",
         "Vantle and Tollhouse disagree on the required mutation identity contract. Update Vantle before retrying; production "
         "was not changed."},
        {"account binding", "R2 account binding mismatch for project web",
         "The saved Account ID does not match Vantle's source-controlled Cloudflare account binding. No provider request was made."},
        {"readback", "R2 provider readback did not converge to the source-controlled contract",
         "Cloudflare accepted at least part of the bucket transaction, but read-back did not match the reviewed contract. Refresh "
         "Plan before retrying."},
        {"journal", "R2 provider journal did not return a valid value-free receipt",
         "Cloudflare bucket state converged, but the production journal did not return a valid value-free receipt. Refresh Plan; "
         "do not recreate present buckets."},
        {"invalid envelope", "Cloudflare R2 API GET /r2/buckets/x returned an invalid envelope",
         "Cloudflare returned an unexpected value-free R2 response shape. Refresh Plan before retrying."},
        {"management with a provider code", "Cloudflare R2 API PUT /r2/buckets/x failed with HTTP 403 (code 10000)",
         "Cloudflare rejected the R2 management request (HTTP 403, provider code 10000). Verify that the saved token has Workers "
         "R2 Storage Read and Write access for this account."},
        {"management without a code", "Cloudflare R2 API PUT /r2/buckets/x failed with HTTP 403",
         "Cloudflare rejected the R2 management request (HTTP 403). Verify that the saved token has Workers R2 Storage Read and "
         "Write access for this account."},
        {"a status with a fourth digit carries no provider code", "Cloudflare R2 API DELETE /r2/b failed with HTTP 4031 (code 7)",
         "Cloudflare rejected the R2 management request (HTTP 403). Verify that the saved token has Workers R2 Storage Read and "
         "Write access for this account."},
        {"an unclosed provider code", "Cloudflare R2 API POST /r2/b failed with HTTP 429 (code 12",
         "Cloudflare rejected the R2 management request (HTTP 429). Verify that the saved token has Workers R2 Storage Read and "
         "Write access for this account."},
        {"a second mention names the status", "Cloudflare R2 API GET /r2/ failed with HTTP 500\nCairnhold request failed with HTTP 50\n"
         "Cloudflare R2 API GET /r2/x failed with HTTP 502",
         "Cloudflare rejected the R2 management request (HTTP 502). Verify that the saved token has Workers R2 Storage Read and "
         "Write access for this account."},
        // A stream of a few megabytes is within what the runner reads from the tool; a
        // matcher that recurses per character ends the app on it.
        {"an invalid envelope after a path of two million characters",
         "Cloudflare R2 API GET /r2/" + std::string(2'000'000, 'a') + " returned an invalid envelope",
         "Cloudflare returned an unexpected value-free R2 response shape. Refresh Plan before retrying."},
        {"a failure after a path of two million characters",
         "Cloudflare R2 API PUT /r2/" + std::string(2'000'000, '/') + " failed with HTTP 403 (code 1)",
         "Cloudflare rejected the R2 management request (HTTP 403, provider code 1). Verify that the saved token has Workers R2 "
         "Storage Read and Write access for this account."},
        {"a path of two million characters that leads nowhere", "Cloudflare R2 API PUT /r2/" + std::string(2'000'000, '%'),
         "Tollhouse rejected the protected transaction without returning a value-free receipt"},
        {"a wrong-case rule text", "secret intake is create-only;",
         "Tollhouse rejected the protected transaction without returning a value-free receipt"},
        {"nothing known, bytes that are not UTF-8", std::string("\xff\xfe value=hunter2"),
         "Tollhouse rejected the protected transaction without returning a value-free receipt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        const Bytes bytes(c.standardError.begin(), c.standardError.end());
        EXPECT_EQ(TollhouseRunner::protectedFailureMessage(ByteView(bytes)), c.sentence);
    }
}

TEST(TollhouseRunner, FindsTheInterpreterAFirstLineNeeds) {
    TemporaryFolder folder;
    struct Case {
        const char* situation;
        std::string content;
        std::optional<std::string> command;
    } cases[] = {
        {"env with options", "#!/usr/bin/env -S node --no-warnings\n", "node"},
        {"env with only options", "#!/usr/bin/env -S\n", std::nullopt},
        {"an executable absolute interpreter", "#!/bin/sh -e\n", std::nullopt},
        {"a missing absolute interpreter", "#!/bin/vt-missing-zsh\n", "/bin/vt-missing-zsh"},
        {"no #! line", "echo hi\n#!/usr/bin/env node\n", std::nullopt},
        {"a blank #! line", "#!   \n", std::nullopt},
        // A first line cut at byte 256 inside a multi-byte character is not UTF-8: no test.
        {"a line cut inside a character", "#!/usr/bin/env vt-missing " + std::string(255 - 26, 'a') + "\xc3\xa9\n", std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        const auto file = folder.path() / ("script-" + std::to_string(index++));
        writeFile(file, c.content, executableMode);
        EXPECT_EQ(TollhouseRunner::interpreterCommand(file), c.command);
    }
    EXPECT_EQ(TollhouseRunner::interpreterCommand(folder.path() / "absent"), std::nullopt);
    EXPECT_EQ(TollhouseRunner::resolve("sh", "::/nonexistent:/bin"), std::filesystem::path("/bin/sh"));
    EXPECT_EQ(TollhouseRunner::resolve("vt-missing", "/bin:/usr/bin"), std::nullopt);
    EXPECT_EQ(TollhouseRunner::resolve("/bin/sh", ""), std::filesystem::path("/bin/sh"));
}

}  // namespace
}  // namespace vantle
