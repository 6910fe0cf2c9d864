/*
 * Checks how a request's origin is validated, collected and shown. Origin fields can come from
 * command-line options, environment variables and the nearest git root, with options taking
 * precedence field by field, and the renderer turns the result into a headline, shortened
 * identifiers and a relative age. The rule checks share one helper that turns a thrown
 * DocumentRuleError into its message, so tables can compare plain text. The project tests build
 * real folder trees inside a temporary folder.
 */
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/OriginDerivation.h"
#include "VantleDocuments/OriginOptions.h"
#include "VantleDocuments/RequestOriginRenderer.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Returns the message of the DocumentRuleError that the call throws, or "no error" when it returns
// normally. An exception of another type is not caught and fails the test.
std::string invalidMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const DocumentRuleError& error) {
        EXPECT_EQ(error.kind(), DocumentRuleError::Case::invalid);
        return error.what();
    }
    return "no error";
}

TEST(AgentRequestOrigin, ValidationNamesTheFirstBadFieldInOrder) {
    struct Row {
        const char* situation;
        AgentRequestOrigin origin;
        const char* expected;
    } rows[] = {
        {"every field absent", {}, "no error"},
        {"all valid", {"claude", "claude-opus-4.1", "vantle", "sess-1"}, "no error"},
        {"harness with a space", {"clau de", {}, {}, {}}, "The request origin harness is invalid"},
        {"harness of 33", {std::string(33, 'h'), {}, {}, {}}, "The request origin harness is invalid"},
        {"model of 81", {{}, std::string(81, 'm'), {}, {}}, "The request origin model is invalid"},
        {"model with two full stops", {{}, "a..b", {}, {}}, "The request origin model is invalid"},
        {"model beginning with a slash", {{}, "/m", {}, {}}, "The request origin model is invalid"},
        {"project of 65", {{}, {}, std::string(65, 'p'), {}}, "The request origin project is invalid"},
        {"session with equals", {{}, {}, {}, "a=b"}, "The request origin session is invalid"},
        {"harness wins over session", {"-x", {}, {}, "a=b"}, "The request origin harness is invalid"},
    };
    // Fields are checked in declaration order and the first bad one is named: with harness "-x"
    // and session "a=b", the message speaks of the harness. The long rows sit just past a limit
    // that the message does not mention, such as 33 characters for a harness.
    for (const auto& row : rows) EXPECT_EQ(invalidMessage([&] { row.origin.validate(); }), row.expected) << row.situation;
}

TEST(AgentRequestOrigin, RoundTripsThroughJSONLeavingAbsentFieldsOut) {
    AgentRequestOrigin origin{"codex", {}, "vantle", {}};
    EXPECT_EQ(BridgeJSON::encodeString(origin.toJSON()), R"({"harness":"codex","project":"vantle"})");
    // A null member reads as an absent field and an unknown member is ignored, so this text equals
    // the origin that has only harness and project.
    auto read = AgentRequestOrigin::decode(BridgeJSON::decode(viewOf(R"({"harness":"codex","project":"vantle","model":null,"other":1})")));
    EXPECT_EQ(read, origin);
    EXPECT_EQ(AgentRequestOrigin::displayCase("claude"), "Claude");
    // The first letter is raised beyond ASCII too, so a two-byte é becomes É.
    EXPECT_EQ(AgentRequestOrigin::displayCase("\u00e9cole"), "\u00c9cole");
}

TEST(OriginOptions, ApplyTakesEachOptionOnceAndChecksItsValue) {
    OriginOptions options;
    // apply returns true for a flag it takes and false for one it does not know, which leaves the
    // caller free to handle that flag. Harness and project are stored in lower case, while the
    // model keeps its spelling.
    EXPECT_TRUE(options.apply("--harness", "Codex"));
    EXPECT_EQ(options.harness, "codex");
    EXPECT_TRUE(options.apply("--model", "GPT-Mixed.Case"));
    EXPECT_EQ(options.model, "GPT-Mixed.Case");
    EXPECT_TRUE(options.apply("--origin-project", "MyRepo"));
    EXPECT_EQ(options.project, "myrepo");
    EXPECT_FALSE(options.apply("--reason", "anything"));

    struct Row {
        const char* flag;
        const char* value;
        const char* expected;
    } rows[] = {
        {"--harness", "a b", "--harness may be provided once"},  // the once-rule comes before the value
        {"--model", "x", "--model may be provided once"},
        {"--origin-project", "x", "--origin-project may be provided once"},
    };
    // All three options are already set from above, so even a value that is itself invalid, "a b",
    // is answered with the once-rule.
    for (const auto& row : rows) EXPECT_EQ(invalidMessage([&] { options.apply(row.flag, row.value); }), row.expected) << row.flag;

    struct Fresh {
        const char* flag;
        const char* value;
        const char* expected;
    } fresh[] = {
        {"--session", "a=b", "--session is invalid"},
        {"--model", "a..b", "--model is invalid"},
        {"--harness", "-codex", "--harness must be a short identifier (a-z, 0-9, - _ .)"},
        {"--origin-project", "my repo", "--origin-project must be a short identifier (a-z, 0-9, - _ .)"},
    };
    for (const auto& row : fresh) {
        // Each row starts from unset options, so the once-rule cannot hide the value error.
        OriginOptions empty;
        EXPECT_EQ(invalidMessage([&] { empty.apply(row.flag, row.value); }), row.expected) << row.flag;
        // A refused value must not be stored, or a later correct one would be turned away as a
        // repeat.
        EXPECT_EQ(empty, OriginOptions{});
    }
}

TEST(OriginDerivation, HarnessModelAndSessionFromTheEnvironment) {
    using Env = OriginDerivation::Environment;
    // The rows fix the precedence: codex signs win over pi, and pi wins over claude. CODEX_HOME
    // counts even with an empty value, so presence decides. Prefixes must match in full: PIP_INDEX
    // is not PI_, and CLAUDE_X is not CLAUDE_CODE. With no match the harness is "shell".
    struct Row {
        const char* situation;
        Env environment;
        const char* harness;
    } rows[] = {
        {"empty", {}, "shell"},
        {"codex home", {{"CODEX_HOME", ""}}, "codex"},
        {"codex session beats pi", {{"CODEX_SESSION_ID", "1"}, {"PI_HOME", "x"}}, "codex"},
        {"PI_ prefix beats CLAUDE_PROJECT_DIR", {{"CLAUDE_PROJECT_DIR", "/p"}, {"PI_ANYTHING", "1"}}, "pi"},
        {"CLAUDE_CODE prefix", {{"CLAUDE_CODE_ENTRYPOINT", "cli"}}, "claude"},
        {"CLAUDE without CODE", {{"CLAUDE_X", "1"}}, "shell"},
        {"hermes prefix", {{"HERMES_X", "1"}}, "hermes"},
        {"PI without underscore", {{"PIP_INDEX", "1"}}, "shell"},
    };
    for (const auto& row : rows) EXPECT_EQ(OriginDerivation::detectHarness(row.environment), row.harness) << row.situation;

    // Two candidates are present for each lookup: CLAUDE_MODEL wins over the generic MODEL, and
    // PI_SESSION_ID wins over HERMES_SESSION_ID.
    Env environment{{"MODEL", "generic"}, {"CLAUDE_MODEL", "opus"}, {"HERMES_SESSION_ID", "h1"}, {"PI_SESSION_ID", "p1"}};
    EXPECT_EQ(OriginDerivation::detectModel(environment), "opus");
    EXPECT_EQ(OriginDerivation::detectSession(environment), "p1");
    EXPECT_FALSE(OriginDerivation::detectModel({}).has_value());
    EXPECT_FALSE(OriginDerivation::detectSession({}).has_value());
}

TEST(OriginDerivation, OptionsWinFieldByField) {
    OriginOptions options;
    options.model = "m";
    TemporaryFolder temp{"vt-origin"};
    // Only the model is set in the options, so "m" replaces "gpt" while harness and session still
    // come from the environment.
    auto origin = OriginDerivation::resolve({{"CODEX_MODEL", "gpt"}, {"CODEX_SESSION_ID", "s1"}}, temp.path(), options);
    EXPECT_EQ(origin.model, "m");
    EXPECT_EQ(origin.harness, "codex");
    EXPECT_EQ(origin.sessionId, "s1");
}

TEST(OriginDerivation, TheProjectIsTheNearestGitRootWithAnIdentifierName) {
    TemporaryFolder temp{"vt-origin"};
    const auto repo = temp.path() / "MyRepo";
    // An empty .git folder is enough to mark a root; no real repository is needed.
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "a" / "b" / "c");
    EXPECT_EQ(OriginDerivation::deriveProject(repo / "a" / "b" / "c"), "myrepo");
    // The dot parts must be resolved before or during the walk: c/../. means a/b, which still lies
    // inside MyRepo.
    EXPECT_EQ(OriginDerivation::deriveProject(repo / "a" / "b" / "c" / ".." / "."), "myrepo");

    // A worktree's ".git" is a file.
    const auto worktree = temp.path() / "Tree";
    fs::create_directories(worktree / "src");
    std::ofstream(worktree / ".git") << "gitdir: elsewhere\n";
    EXPECT_EQ(OriginDerivation::deriveProject(worktree / "src"), "tree");

    // A repository whose name is no identifier is skipped; the walk goes on upwards.
    const auto outer = temp.path() / "Outer";
    const auto spaced = outer / "has space";
    fs::create_directories(outer / ".git");
    fs::create_directories(spaced / ".git");
    fs::create_directories(spaced / "Work");
    // The walk from Work meets "has space" first, whose name is no identifier, and then Outer,
    // whose name is lowered to "outer".
    EXPECT_EQ(OriginDerivation::deriveProject(spaced / "Work"), "outer");

    // No repository at all: the working directory's own name, if it is an identifier.
    const auto plain = temp.path() / "plain" / "Leaf";
    fs::create_directories(plain);
    const auto odd = temp.path() / "plain" / "odd name";
    fs::create_directories(odd);
    // A .git above the temporary folder would be found by the walk and replace the fallback, so
    // these checks run only where none is seen at the root or beside the folder.
    if (!fs::exists("/.git") && !fs::exists(temp.path().parent_path() / ".git")) {
        EXPECT_EQ(OriginDerivation::deriveProject(plain), "leaf");
        EXPECT_FALSE(OriginDerivation::deriveProject(odd).has_value());
    }
}

TEST(RequestOriginRenderer, AgesAndHeaders) {
    using namespace std::chrono;
    // A fixed instant, passed in as the current time, keeps the ages exact.
    const BridgeDate now = BridgeDate(sys_days{year{2026} / 3 / 1});
    const std::pair<int, const char*> ages[] = {{44, "just now"},   {45, "1 min ago"},    {119, "1 min ago"}, {3599, "59 min ago"},
                                                {3600, "1 hr ago"}, {86399, "23 hr ago"}, {86400, "1 d ago"}, {-600, "just now"}};
    // The ages sit on the edges of each unit. 45 seconds already reads as one minute, and from
    // there division rounds down: 119 s gives 1 min, 3599 s gives 59 min, 86399 s gives 23 hr. An
    // age of -600 lies in the future and reads "just now".
    for (const auto& [age, text] : ages) EXPECT_EQ(RequestOriginRenderer::relativeTime(now - seconds(age), now), text) << age;

    // Absent harness, model and project each become "not provided" in the headline, and the
    // request identifier is cut to its first eight characters. An absent session stays absent
    // instead of getting a placeholder.
    auto empty = RequestOriginRenderer::display({}, {}, {}, "", "why", {}, "req_1234567890", {}, now, now);
    EXPECT_EQ(empty.headline, "not provided \u00b7 not provided \u00b7 not provided");
    EXPECT_EQ(empty.request, "req_1234");
    EXPECT_FALSE(empty.session.has_value());

    auto full = RequestOriginRenderer::display("claude", "opus", "vantle", "someone", "deploy", "abcdefghijk", "r1", "Approve",
                                               now - seconds(120), now);
    EXPECT_EQ(full.who, "Claude");
    EXPECT_EQ(full.headline, "Claude \u00b7 opus \u00b7 vantle");
    EXPECT_EQ(full.session, "abcdefgh");
    EXPECT_EQ(full.relativeTime, "2 min ago");
    EXPECT_EQ(full.action, "Approve");
    // Without a harness, who falls back to the fourth argument, which the headline does not use.
    EXPECT_EQ(RequestOriginRenderer::display({}, {}, {}, "someone", "", {}, "r", {}, now, now).who, "someone");
}

}  // namespace
}  // namespace vantle
