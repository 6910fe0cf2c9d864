/*
 * Checks the reply to the --diagnostics command from three sides: whole calls through respond and
 * run against a temporary home, reports that build makes from journal text, and the small
 * formatting and parsing helpers. The journal is a text file with one JSON record per line; build
 * turns it into a Report, which is then rendered as plain text or encoded as JSON. Tests that go
 * through respond need a TemporaryHome in place first, because the log path and the saved profile
 * are looked up under the home folder. The build tests pass their own clock value and profile, so
 * their expected figures are exact.
 */
#include "Vantle/Diagnostics/DiagnosticsLane.h"
#include "Vantle/Entry/LaneTable.h"
#include "Vantle/UseProfile/UseProfileStore.h"
#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "support/DiagnosticsFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <regex>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::exitedCleanly;
using testing::linesOf;
using testing::readText;
using testing::runInChild;
using testing::TemporaryHome;
using testing::writeText;

// The sentence expected both for a missing journal and for one that holds nothing but blank lines.
const std::string emptySummary = "No diagnostics recorded yet. Run the app, then check again.";
// Usage errors are expected as this JSON line even when --json was not among the arguments.
const std::string usageError = "{\"message\":\"Usage: Vantle --diagnostics [--json] [--reset]\",\"status\":\"error\"}\n";

std::string outputOf(const DiagnosticsLane::Result& result) { return stringOf(result.standardOutput()); }

// Takes seconds past the clock's epoch as a double, so that tests can give fractions; the cast
// drops what is finer than the clock's own tick.
BridgeDate at(double seconds) {
    return BridgeDate(std::chrono::duration_cast<BridgeDate::duration>(std::chrono::duration<double>(seconds)));
}

// Fixes the current time at 1800000000, which is 2027-01-15T08:00:00Z, so that ages and
// generatedAt do not depend on when the test runs.
DiagnosticsLane::Report buildOf(const std::string& journal, const UseProfile& profile = UseProfile::everything()) {
    return DiagnosticsLane::build(journal, at(1800000000), profile);
}

TEST(DiagnosticsLane, DeclinesArgumentsThatAreNotItsOwn) {
    TemporaryHome home;
    // The flag has to be the whole first argument: a missing flag, a longer word that starts with
    // it, and the flag in second place are each declined.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--json"}, {"--diagnosticsx"}, {"", "--diagnostics"}}) {
        EXPECT_FALSE(DiagnosticsLane::respond(args));
        // The table has to agree with respond, or a command line would be routed to a lane that
        // then gives no answer.
        EXPECT_EQ(LaneTable::find(LanePhase::afterMigrations, args), nullptr);
    }
}

TEST(DiagnosticsLane, AFreshHomeGivesTheEmptyReport) {
    TemporaryHome home;
    auto result = DiagnosticsLane::respond({"--diagnostics"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 0);
    auto logPath = (home.path() / ".local/share/Vantle/Diagnostics/v1/diagnostics.jsonl").string();
    // With no records, the lines for the record count and the newest record are left out, and the
    // summary stands alone without a Health heading.
    EXPECT_EQ(outputOf(*result), "Vantle diagnostics\n  log  " + logPath + "\n  profile  grant-access,credentials,file-encryption\n\n  " +
                                     emptySummary + "\n");

    // A repeated --json is accepted and means the same as one.
    auto json = DiagnosticsLane::respond({"--diagnostics", "--json", "--json"});
    ASSERT_TRUE(json);
    EXPECT_EQ(json->exitStatus, 0);
    auto text = outputOf(*json);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["recordCount"], 0);
    EXPECT_EQ(document["status"], "ok");
    EXPECT_EQ(document["health"]["summary"], emptySummary);
    EXPECT_EQ(document["logPath"], logPath);
    EXPECT_FALSE(document.contains("oldestRecordAt"));
    EXPECT_FALSE(document.contains("newestRecordAt"));
    EXPECT_TRUE(
        std::regex_match(document["generatedAt"].get<std::string>(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
    // This looks at the raw text, since parsing the document has already turned each escaped slash
    // back into a plain one.
    EXPECT_NE(text.find("\\/"), std::string::npos) << "the bridge encoder escapes the slashes of the path";
    // Checked after both the text and the JSON report, so neither form may create the journal
    // folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local")) << "the report writes nothing";
}

TEST(DiagnosticsLane, ReportsWhatTheJournalRecorded) {
    TemporaryHome home;
    auto defaults = UserDefaults::standard();
    // Just credentials is passed in, yet the report below also lists grant-access, which therefore
    // belongs to a profile that was built and saved this way.
    UseProfileStore::save(UseProfile(std::set<UseCapability>{UseCapability::credentials}), defaults);
    // The recording runs in a child process, so that starting and shutting down the recorder
    // leaves no state in the test process. The two share the temporary home, and that is how the
    // report finds the journal afterwards.
    int status = runInChild([] {
        Instrumentation::reset();
        Diagnostics::start();
        Diagnostics::record(DiagnosticEvent::revealGranted, 120, std::nullopt, Diagnostics::Outcome::ok);
        Diagnostics::record(DiagnosticEvent::draftWriteFailed, std::nullopt, 2, Diagnostics::Outcome::failed);
        // Durations go in here as microseconds and come out of the report as milliseconds: 4200000
        // is shown as 4.2s and the 12000 below as 12ms.
        Instrumentation::record(InstrumentedOperation::deviceAuthentication, 4200000);
        Instrumentation::record(InstrumentedOperation::keychainRead, 12000);
        // Writes one rollup record for each of the two operations. With the launch event, which no
        // call here names, and the two events above, that makes the five records expected below.
        Diagnostics::appendPerformanceRollup();
        Diagnostics::beginShutdown();
    });
    ASSERT_TRUE(exitedCleanly(status));

    auto result = DiagnosticsLane::respond({"--diagnostics"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 0);
    auto lines = linesOf(outputOf(*result));
    // Events appear oldest first, and a missing duration, count or outcome leaves no gap: the
    // launch event prints its name alone. Operations are ordered by total time, so the
    // authentication comes before the keychain read.
    const std::vector<std::string> expectedTail{
        "Health",
        "  1 recorded failure, no stalls.",
        "Performance \u2014 where the time goes, worst total first",
        "  operation                  calls      mean     worst     total",
        "  device-authentication          1      4.2s      4.2s      4.2s   (includes human decision time)",
        "  keychain-read                  1      12ms      12ms      12ms",
        "Recent events",
        "  app.launched",
        "  access.reveal.granted 120ms ok",
        "  secrets.draft.write-failed n=2 failed",
    };
    // The five leading lines are the title, log, profile, records and newest lines. The blank
    // lines that the report prints between sections are not among the lines compared here.
    ASSERT_EQ(lines.size(), 5 + expectedTail.size());
    EXPECT_EQ(lines[2], "  profile  grant-access,credentials");
    EXPECT_EQ(lines[3], "  records  5");
    // The age depends on real time, so a single digit is accepted instead of a fixed value.
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("  newest   [0-9]s ago"))) << lines[4];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), expectedTail);

    auto json = DiagnosticsLane::respond({"--diagnostics", "--json"});
    ASSERT_TRUE(json);
    auto document = nlohmann::json::parse(outputOf(*json));
    EXPECT_EQ(document["recordCount"], 5);
    EXPECT_EQ(document["profile"], nlohmann::json::parse(R"(["grant-access","credentials"])"));
    EXPECT_EQ(document["health"]["failures"], 1);
    ASSERT_EQ(document["operations"].size(), 2u);
    EXPECT_EQ(document["operations"][0]["operation"], "device-authentication");
    EXPECT_EQ(document["operations"][0]["humanPaced"], true);
    EXPECT_EQ(document["operations"][1]["humanPaced"], false);
    // Three of the five records are events; the two rollups are reported under operations and do
    // not appear again here.
    ASSERT_EQ(document["recentEvents"].size(), 3u);
    EXPECT_EQ(document["recentEvents"][1]["event"], "access.reveal.granted");
    EXPECT_EQ(document["recentEvents"][1]["milliseconds"], 120);
    // A value the record did not have is left out of the object, not written as null.
    EXPECT_FALSE(document["recentEvents"][1].contains("count"));
    EXPECT_TRUE(document.contains("oldestRecordAt"));
}

TEST(DiagnosticsLane, ResetEmptiesTheJournalWhateverTheFlagOrder) {
    struct Row {
        std::vector<std::string> args;
        std::string output;
    };
    // The JSON confirmation is compared as exact text: status comes before message, unlike the
    // sorted keys of the report, and the message has no full stop, unlike the plain one.
    const Row rows[] = {
        {{"--diagnostics", "--reset"}, "Diagnostics history cleared.\n"},
        {{"--diagnostics", "--reset", "--json"}, "{\"status\":\"ok\",\"message\":\"Diagnostics history cleared\"}\n"},
        {{"--diagnostics", "--json", "--reset", "--json"}, "{\"status\":\"ok\",\"message\":\"Diagnostics history cleared\"}\n"},
    };
    for (const auto& row : rows) {
        TemporaryHome home;
        writeText(Diagnostics::logPath(), "{\"t\":1.000,\"e\":\"app.launched\"}\n");
        auto result = DiagnosticsLane::respond(row.args);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->exitStatus, 0);
        EXPECT_EQ(outputOf(*result), row.output);
        // Reset cuts the file to zero length and leaves it and its folder in place, where deleting
        // them would make file_size fail.
        EXPECT_EQ(std::filesystem::file_size(Diagnostics::logPath()), 0u);
        EXPECT_TRUE(std::filesystem::is_directory(Diagnostics::directoryPath()));
        auto after = DiagnosticsLane::respond({"--diagnostics", "--json"});
        EXPECT_EQ(nlohmann::json::parse(outputOf(*after))["recordCount"], 0);
    }
    // With no journal folder at all the reset still confirms.
    TemporaryHome empty;
    auto result = DiagnosticsLane::respond({"--diagnostics", "--reset"});
    EXPECT_EQ(result->exitStatus, 0);
    EXPECT_EQ(outputOf(*result), "Diagnostics history cleared.\n");
}

TEST(DiagnosticsLane, AnyOtherArgumentIsAUsageErrorThatLeavesTheJournalAlone) {
    TemporaryHome home;
    const std::string journal = "{\"t\":1.000,\"e\":\"app.launched\"}\n";
    writeText(Diagnostics::logPath(), journal);
    // The rows with --reset matter most: the arguments must all be checked before anything is
    // cleared, or a bad one after --reset would cost the user the journal. Matching is
    // case-sensitive, and an empty argument counts as a wrong one.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--diagnostics", "--x"},
                                                                  {"--diagnostics", "--json", "--x"},
                                                                  {"--diagnostics", "--reset", ""},
                                                                  {"--diagnostics", "--JSON"},
                                                                  {"--diagnostics", "--reset", "--x", "--json"}}) {
        auto result = DiagnosticsLane::respond(args);
        ASSERT_TRUE(result);
        // 64 is EX_USAGE, the conventional exit status for a wrongly used command.
        EXPECT_EQ(result->exitStatus, 64);
        EXPECT_EQ(outputOf(*result), usageError);
        EXPECT_EQ(readText(Diagnostics::logPath()), journal);
    }
}

TEST(DiagnosticsLane, RunWritesToStandardOutputAndGivesItsStatus) {
    TemporaryHome home;
    struct Row {
        std::vector<std::string> args;
        int exitStatus;
        std::string output;
    };
    const Row rows[] = {
        {{"--diagnostics", "--x"}, 64, usageError},
        {{"--diagnostics", "--reset"}, 0, "Diagnostics history cleared.\n"},
    };
    for (const auto& row : rows) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        // Text still held in stdio buffers would be copied into the child by fork, and could then
        // reach the pipe ahead of the output under test.
        std::fflush(nullptr);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child sends its standard output into the pipe and leaves through _exit, which skips
        // exit handlers and does not flush stdio. The text therefore arrives only if run has
        // pushed it out by itself.
        if (child == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::close(pipeEnds[0]);
            ::_exit(DiagnosticsLane::run(row.args));
        }
        ::close(pipeEnds[1]);
        // The parent's write end has to be closed by now, or read would never report the end of
        // the data. Reading comes before waitpid so that a child with more output than the pipe
        // holds cannot block while the parent waits for it.
        std::string output;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The exit status has a meaning only when the child ended by itself, not by a signal, so
        // this check comes first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), row.exitStatus);
        EXPECT_EQ(output, row.output);
    }
}

// Rollup figures are running totals, so a later line replaces an earlier one for the same
// operation and is not added to it: keychain-read ends with 5 calls and 50 ms, not 8 and 80. The
// line with zero calls and the line with no operation name give no entry.
TEST(DiagnosticsLaneBuild, RollupsGiveTheLastFiguresOfEachOperationLargestTotalFirst) {
    auto report = buildOf(
        "{\"t\":10.000,\"e\":\"health.rollup\",\"op\":\"keychain-read\",\"n\":3,\"ms_total\":30,\"ms_min\":5,\"ms_max\":15}\n"
        "{\"t\":11.000,\"e\":\"health.rollup\",\"op\":\"draft-load\",\"n\":3,\"ms_total\":1000,\"ms_min\":1,\"ms_max\":900}\n"
        "{\"t\":12.000,\"e\":\"health.rollup\",\"op\":\"keychain-read\",\"n\":5,\"ms_total\":50,\"ms_min\":4,\"ms_max\":20}\n"
        "{\"t\":13.000,\"e\":\"health.rollup\",\"op\":\"window-present\",\"n\":0,\"ms_total\":0,\"ms_min\":0,\"ms_max\":0}\n"
        "{\"t\":14.000,\"e\":\"health.rollup\",\"n\":9,\"ms_total\":9}\n"
        "{\"t\":15.000,\"e\":\"health.rollup\",\"op\":\"teleport\",\"n\":1,\"ms_total\":50}\n");
    // All six lines count as records, including the two that give no operation.
    EXPECT_EQ(report.recordCount, 6);
    ASSERT_EQ(report.operations.size(), 3u);
    using Operation = DiagnosticsLane::Report::Operation;
    // The figures after the name are calls, mean, worst, best and total. The mean is a whole
    // number with the fraction dropped: 1000 / 3 gives 333.
    EXPECT_EQ(report.operations[0], (Operation{"draft-load", 3, 333, 900, 1, 1000, false}));
    EXPECT_EQ(report.operations[1], (Operation{"keychain-read", 5, 10, 20, 4, 50, false}));
    // Missing ms_min and ms_max are reported as 0, and the entry is still kept.
    EXPECT_EQ(report.operations[2], (Operation{"teleport", 1, 50, 0, 0, 50, false}));
    EXPECT_TRUE(report.recentEvents.empty());
    EXPECT_EQ(report.health.summary, "No stalls, failures, or abnormal exits recorded.");
    EXPECT_EQ(report.oldestRecordAt, at(10));
    EXPECT_EQ(report.newestRecordAt, at(15));
}

TEST(DiagnosticsLaneBuild, StallsWithinAQuarterSecondAreOneStall) {
    auto report = buildOf(
        "{\"t\":100.000,\"e\":\"health.main-thread-stall\",\"ms\":800}\n"
        "{\"t\":100.200,\"e\":\"health.main-thread-stall\",\"ms\":2500}\n"
        "{\"t\":100.500,\"e\":\"health.main-thread-stall\",\"ms\":900}\n"
        "{\"t\":101.000,\"e\":\"secrets.draft.write-failed\",\"o\":\"failed\"}\n");
    // The second line comes 0.2 s after the first and joins it; the third comes 0.3 s after the
    // second and starts a new stall, which makes two.
    EXPECT_EQ(report.health.mainThreadStalls, 2);
    // The worst figure comes from a line that was merged into an earlier stall, so merging affects
    // the count but must not hide a longer duration.
    EXPECT_EQ(report.health.worstStallMilliseconds, 2500);
    EXPECT_EQ(report.health.failures, 1);
    // The failure is counted above but not mentioned here, because stalls take precedence in the
    // summary.
    EXPECT_EQ(report.health.summary, "2 main-thread stalls, worst 2.5s.");

    // Each stall line is measured against the stall line just before it, counted or not, so a
    // chain of close stalls is one stall however long it runs; a line without a time breaks it.
    const auto stallAt = [](const char* time) {
        return std::string("{") + (time[0] != '\0' ? std::string("\"t\":") + time + "," : "") +
               "\"e\":\"health.main-thread-stall\",\"ms\":700}\n";
    };
    // The first chain spans 0.6 s in steps of 0.2 s and is one stall. In the second, the line
    // without a time counts by itself and cuts the link between its neighbours, giving three. The
    // third runs backwards: the distance counts whatever its sign, so 0.2 s joins and 0.4 s
    // separates, giving two.
    const std::vector<std::pair<std::string, std::int64_t>> chains = {
        {stallAt("100.000") + stallAt("100.200") + stallAt("100.400") + stallAt("100.600"), 1},
        {stallAt("100.000") + stallAt("") + stallAt("100.100"), 3},
        {stallAt("100.600") + stallAt("100.400") + stallAt("100.000"), 2},
    };
    for (const auto& [lines, stalls] : chains) EXPECT_EQ(buildOf(lines).health.mainThreadStalls, stalls) << lines;
}

TEST(DiagnosticsLaneBuild, TheSummaryIsTheFirstRuleThatApplies) {
    const std::string stall = "{\"t\":5.000,\"e\":\"health.main-thread-stall\",\"ms\":1300}\n";
    const std::string failure = "{\"t\":6.000,\"e\":\"access.copy.granted\",\"o\":\"failed\"}\n";
    const std::string marker = "{\"e\":\"fatal.signal\",\"last\":\"window.presented\"}\n";
    struct Row {
        std::string journal;
        std::string summary;
    };
    // The order of precedence is an empty journal, abnormal exits, stalls, failures, and then the
    // all-clear sentence. The marker has no time and still counts as an exit. Counts of one and of
    // more than one are both listed because the noun changes with them.
    const Row rows[] = {
        {"", emptySummary},
        {"\n\n", emptySummary},
        {marker + stall + failure, "1 abnormal exit recorded."},
        {marker + marker, "2 abnormal exits recorded."},
        {stall + failure, "1 main-thread stall, worst 1.3s."},
        {failure, "1 recorded failure, no stalls."},
        {failure + failure + failure, "3 recorded failures, no stalls."},
        {"{\"t\":1.000,\"e\":\"app.launched\"}\n", "No stalls, failures, or abnormal exits recorded."},
    };
    for (const auto& row : rows) EXPECT_EQ(buildOf(row.journal).health.summary, row.summary) << row.journal;
}

TEST(DiagnosticsLaneBuild, EventsKeepWhatTheirLinesHoldAndTheLastFifteenAreReported) {
    std::string journal =
        "{\"e\":\"fatal.signal\",\"last\":\"window.presented\"}\n"
        "{\"t\":50.000,\"e\":\"access.reveal.granted\",\"ms\":-5,\"n\":-2,\"o\":\"ok\"}\n"
        "garbage\n";
    auto report = buildOf(journal);
    // An unreadable line is kept as an event with an empty name, so that damage in the journal
    // stays visible.
    ASSERT_EQ(report.recentEvents.size(), 3u);
    using Event = DiagnosticsLane::Report::Event;
    // For a fatal record, the outcome is filled from its "last" member.
    EXPECT_EQ(report.recentEvents[0], (Event{std::nullopt, "fatal.signal", std::nullopt, std::nullopt, "window.presented"}));
    // Negative numbers are treated as absent, while the rest of the line is still used.
    EXPECT_EQ(report.recentEvents[1], (Event{at(50), "access.reveal.granted", std::nullopt, std::nullopt, "ok"}));
    EXPECT_EQ(report.recentEvents[2], (Event{std::nullopt, "", std::nullopt, std::nullopt, std::nullopt}));
    // Lines without a time do not take part in the range, so the single dated line is both oldest
    // and newest.
    EXPECT_EQ(report.oldestRecordAt, at(50));
    EXPECT_EQ(report.newestRecordAt, at(50));
    EXPECT_EQ(report.health.abnormalExits, 1);

    std::string twenty;
    for (int index = 0; index < 20; ++index)
        twenty += "{\"t\":" + std::to_string(100 + index) + ".000,\"e\":\"window.requested\",\"n\":" + std::to_string(index) + "}\n";
    report = buildOf(twenty);
    ASSERT_EQ(report.recentEvents.size(), 15u);
    // Events 0 to 4 are dropped, and 5 to 19 remain in journal order.
    for (int index = 0; index < 15; ++index) EXPECT_EQ(report.recentEvents[index].count, index + 5);
}

TEST(DiagnosticsLaneBuild, TheProfileIsListedInCapabilityOrder) {
    UseProfile encryptionOnly = UseProfile::assistOnly();
    // Setting the member directly gives a profile without grant-access, and the report lists it as
    // it stands.
    encryptionOnly.capabilities = {UseCapability::fileEncryption};
    EXPECT_EQ(buildOf("", encryptionOnly).profile, std::vector<std::string>{"file-encryption"});
    EXPECT_EQ(buildOf("").profile, (std::vector<std::string>{"grant-access", "credentials", "file-encryption"}));
}

TEST(DiagnosticsLaneBuild, TheJSONReportHasSortedKeysAndLeavesOutWhatIsAbsent) {
    TemporaryHome home;
    // Both times carry fractions on purpose. The timestamps drop them, but the age uses the full
    // values: 299.85 s is 4m, where whole seconds would give 300 s and 5m.
    auto report = DiagnosticsLane::build(
        "{\"e\":\"fatal.exception\",\"last\":\"\"}\n"
        "{\"t\":1799999700.900,\"e\":\"health.rollup\",\"op\":\"device-authentication\",\"n\":2,\"ms_total\":9000,\"ms_min\":1000,\"ms_"
        "max\":8000}\n",
        at(1800000000.75), UseProfile::assistOnly());
    // The path changes with the temporary home, so it is encoded separately to get the same
    // escaping as inside the report.
    auto logPath = BridgeJSON::encodeString(BridgeJSONValue(report.logPath));
    EXPECT_EQ(BridgeJSON::encodeString(report.toJSON()),
              "{\"generatedAt\":\"2027-01-15T08:00:00Z\","
              "\"health\":{\"abnormalExits\":1,\"failures\":0,\"mainThreadStalls\":0,\"summary\":\"1 abnormal exit "
              "recorded.\",\"worstStallMilliseconds\":0},"
              "\"logPath\":" +
                  logPath +
                  ","
                  "\"newestRecordAt\":\"2027-01-15T07:55:00Z\","
                  "\"note\":\"Value-free: event names, operation names, counts, and durations only.\","
                  "\"oldestRecordAt\":\"2027-01-15T07:55:00Z\","
                  "\"operations\":[{\"bestMilliseconds\":1000,\"calls\":2,\"humanPaced\":true,\"meanMilliseconds\":4500,"
                  "\"operation\":\"device-authentication\",\"totalMilliseconds\":9000,\"worstMilliseconds\":8000}],"
                  "\"profile\":[\"grant-access\"],"
                  "\"recentEvents\":[{\"event\":\"fatal.exception\",\"outcome\":\"\"}],"
                  "\"recordCount\":2,\"status\":\"ok\"}");
    // The outcome is present but empty, so the separating space is still printed after the event
    // name. The rendered text itself ends without a newline.
    EXPECT_EQ(DiagnosticsLane::render(report),
              "Vantle diagnostics\n  log  " + report.logPath +
                  "\n  profile  grant-access\n  records  2\n  newest   4m ago\n\nHealth\n  1 abnormal exit recorded.\n\n"
                  "Performance \u2014 where the time goes, worst total first\n"
                  "  operation                  calls      mean     worst     total\n"
                  "  device-authentication          2      4.5s      8.0s      9.0s   (includes human decision time)\n"
                  "\nRecent events\n  fatal.exception ");
}

TEST(DiagnosticsLaneBuild, AnEventWithEveryMemberPrintsThemAll) {
    const DiagnosticsLane::Report::Event event{at(1800000000), "access.reveal.granted", 5, 2, "ok"};
    EXPECT_EQ(BridgeJSON::encodeString(event.toJSON()),
              R"({"at":"2027-01-15T08:00:00Z","count":2,"event":"access.reveal.granted","milliseconds":5,"outcome":"ok"})");
}

TEST(DiagnosticsLaneBuild, WithoutRollupsThePerformanceSectionSaysWhenTimingsAppear) {
    // The journal has a record but no rollup; a wholly empty one would give just the empty
    // summary. The search includes the newlines around the heading, so the longer heading used
    // with a table would not match.
    auto text = DiagnosticsLane::render(buildOf("{\"t\":1799999999.000,\"e\":\"app.launched\"}\n"));
    EXPECT_NE(text.find("\nPerformance\n  No aggregated timings yet \u2014 these are written every 5 minutes and at exit.\n"),
              std::string::npos)
        << text;
}

TEST(DiagnosticsLaneFormats, ShortDurationsAgesAndNumbers) {
    // The unit is chosen before rounding, which is why 59999 becomes 60.0s and not 1.0m. A
    // negative value falls below the first limit and stays in milliseconds.
    const std::pair<std::int64_t, const char*> durations[] = {
        {0, "0ms"},       {250, "250ms"},   {999, "999ms"},  {1000, "1.0s"},   {1500, "1.5s"},
        {59900, "59.9s"}, {59999, "60.0s"}, {60000, "1.0m"}, {120000, "2.0m"}, {-5, "-5ms"},
    };
    for (auto [milliseconds, text] : durations) EXPECT_EQ(DiagnosticsLane::formatted(milliseconds), text) << milliseconds;

    // Ages are cut down to whole units, never rounded up: 86399 s is one second short of a day and
    // gives 23h. A record dated after the current time counts as 0s old.
    const std::pair<double, const char*> ages[] = {
        {0, "0s"}, {59, "59s"}, {59.9, "59s"}, {61, "1m"}, {3599, "59m"}, {3600, "1h"}, {86399, "23h"}, {90000, "1d"}, {-30, "0s"},
    };
    for (auto [seconds, text] : ages) EXPECT_EQ(DiagnosticsLane::age(at(1000), at(1000 + seconds)), text) << seconds;

    struct Row {
        const char* key;
        const char* line;
        std::optional<std::uint64_t> expected;
    };
    // The value must start directly after the colon, so a space or a minus sign gives nothing. The
    // first occurrence of the key decides, leading zeros are allowed, and digits are read up to
    // the decimal point. One more than the largest 64-bit value gives nothing instead of wrapping
    // round to 0.
    const Row numbers[] = {
        {"n", "{\"n\":42}", 42},
        {"n", "{\"n\":007,\"n\":5}", 7},
        {"n", "{\"n\":-5}", std::nullopt},
        {"n", "{\"n\": 5}", std::nullopt},
        {"n", "{\"ms\":5}", std::nullopt},
        {"n", "{\"n\":18446744073709551615}", 18446744073709551615ull},
        {"n", "{\"n\":18446744073709551616}", std::nullopt},
        {"n", "{\"n\":4\u0662}", std::nullopt},  // a non-ASCII digit belongs to the run and spoils it
        {"ms_total", "{\"ms_total\":12.5}", 12},
    };
    for (const auto& row : numbers) EXPECT_EQ(DiagnosticsLane::number(row.key, row.line), row.expected) << row.line;
}

}  // namespace
}  // namespace vantle
