/*
 * Checks the diagnostics journal by what reaches the disk: line format, pruning by age,
 * performance rollups, crash markers and the main-thread stall watchdog. The pure helpers and the
 * prune function are called directly, while tests that start the journal do so in a child process,
 * since starting changes process-wide state and several children must die by a signal. The child
 * runs start, then record, then beginShutdown, which is relied on to get the lines written before
 * the child ends or crashes. The parent then judges the child's wait status and reads the journal
 * by its path. Both sides find the same files because the home folder is overridden before the
 * child starts.
 */
#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/DiagnosticsState.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "support/DiagnosticsFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::exitedCleanly;
using testing::linesOf;
using testing::readText;
using testing::runInChild;
using testing::TemporaryHome;
using testing::writeText;

// In seconds, the unit of the journal's t member and of the current time that pruning is given.
constexpr double day = 86400;

// Wall-clock time since the epoch, to compare with times the journal wrote itself.
double nowSeconds() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Builds a journal line with the journal's own time formatter, so fixtures carry the same three
// decimals. The rest is raw JSON members without braces: 1699913600 with "e":"window.presented"
// gives {"t":1699913600.000,"e":"window.presented"}.
std::string timedLine(double time, const std::string& rest) { return "{\"t\":" + Diagnostics::detail::timeText(time) + "," + rest + "}"; }

TEST(DiagnosticsVocabulary, RawValuesRoundTripAndUnknownTextGivesNothing) {
    for (auto event : allDiagnosticEvents) EXPECT_EQ(fromRawValue<DiagnosticEvent>(rawValue(event)), event);
    for (auto outcome : Diagnostics::allOutcomes) EXPECT_EQ(fromRawValue<Diagnostics::Outcome>(rawValue(outcome)), outcome);
    EXPECT_EQ(rawValue(DiagnosticEvent::projectSelected), "secrets.project.selected");
    EXPECT_EQ(rawValue(DiagnosticEvent::brokerCall), "health.broker-call");
    EXPECT_EQ(rawValue(Diagnostics::Outcome::unavailable), "unavailable");
    // Rollup lines do appear in the journal under this name, but they are written by the rollup
    // code and are not a member of the event enumeration.
    EXPECT_FALSE(fromRawValue<DiagnosticEvent>("health.rollup"));
    // Matching is case-sensitive, here and for the outcome below.
    EXPECT_FALSE(fromRawValue<DiagnosticEvent>("App.launched"));
    EXPECT_FALSE(fromRawValue<Diagnostics::Outcome>("OK"));
}

TEST(DiagnosticsJournal, TimesArePrintedWithThreeDecimalsRoundedLikePrintf) {
    EXPECT_EQ(Diagnostics::detail::timeText(12.3456), "12.346");
    EXPECT_EQ(Diagnostics::detail::timeText(1700000000), "1700000000.000");
    EXPECT_EQ(Diagnostics::detail::timeText(0.25), "0.250");
    char expected[64];
    // The expected text comes from printf on the same double, so the test does not depend on how
    // exactly this literal can be stored. Near 1.7e9 neighbouring doubles lie about 0.0000002
    // apart, far finer than the third decimal.
    std::snprintf(expected, sizeof expected, "%.3f", 1712345678.9876543);
    EXPECT_EQ(Diagnostics::detail::timeText(1712345678.9876543), expected);
}

TEST(DiagnosticsJournal, RecordTimestampReadsOnlyAPlainNumberAfterTheFirstTimeKey) {
    struct Row {
        const char* line;
        std::optional<double> expected;
    };
    // The rule is strict: the digits must follow the key at once, so a space, a sign, a quote or a
    // second decimal point gives nothing. With two t members the first wins, so the second row
    // reads 1700000000.123 and not 5. The fatal marker has no t at all, which is what lets it
    // outlive pruning.
    const Row rows[] = {
        {"{\"t\":12.5,\"e\":\"app.launched\"}", 12.5},
        {"{\"t\":1700000000.123,\"e\":\"x\",\"t\":5}", 1700000000.123},
        {"{\"t\":12}", 12.0},
        {"{\"e\":\"fatal.signal\",\"last\":\"window.presented\"}", std::nullopt},
        {"{\"t\":-1,\"e\":\"x\"}", std::nullopt},
        {"{\"t\":1.2.3}", std::nullopt},
        {"{\"t\":}", std::nullopt},
        {"{\"t\":\"12\"}", std::nullopt},
        {"{\"T\":12}", std::nullopt},
        {"{\"t\":\u0661\u0662}", std::nullopt},  // Arabic-Indic digits are numeric but not a decimal number
        {"{\"t\": 12}", std::nullopt},
    };
    // The optionals are compared exactly, without tolerance, so the parser must arrive at the same
    // double as the compiler did for the literal.
    for (const auto& row : rows) EXPECT_EQ(Diagnostics::recordTimestamp(row.line), row.expected) << row.line;
}

TEST(DiagnosticsJournal, PruneDropsOnlyLinesOlderThanSevenDays) {
    TemporaryHome home;
    // A fixed time keeps the arithmetic exact: seven days are 604800 seconds, so the cut-off is
    // 1699395200.
    double now = 1700000000;
    auto log = home.path() / "journal.jsonl";
    std::string eightDaysOld = timedLine(now - 8 * day, "\"e\":\"app.launched\"");
    std::string oneDayOld = timedLine(now - day, "\"e\":\"window.presented\"");
    // Exactly on the cut-off, at 1699395200.000. It must stay, because only strictly older lines
    // expire.
    std::string atCutOff = timedLine(now - 7 * day, "\"e\":\"window.missing\"");
    // Crash markers carry no time, so there is no age by which to drop them.
    std::string marker = "{\"e\":\"fatal.signal\",\"last\":\"app.launched\"}";
    // A line cut off in the middle of a write. It has no readable time either and is kept as it
    // stands.
    std::string damaged = "{\"e\":\"health.rollup";
    // The input also holds an empty line and lacks a final newline, to show what a rewrite does
    // with both.
    writeText(log, eightDaysOld + "\n" + oneDayOld + "\n\n" + marker + "\n" + atCutOff + "\n" + damaged);

    Diagnostics::pruneExpiredRecords(log, now);

    // The rewrite keeps the order of the survivors, drops the empty line and ends the last line
    // with a newline.
    EXPECT_EQ(readText(log), oneDayOld + "\n" + marker + "\n" + atCutOff + "\n" + damaged + "\n");
    struct stat status {};
    ASSERT_EQ(::stat(log.c_str(), &status), 0);
    // The file left after pruning must be readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(DiagnosticsJournal, PruneLeavesAJournalWithNothingExpiredOrUnreadableUntouched) {
    TemporaryHome home;
    double now = 1700000000;
    struct Row {
        const char* name;
        std::string content;
    };
    // The first content has an empty line and no final newline, which a rewrite would tidy away,
    // so unchanged bytes show that none took place. The second does hold an expired line, but the
    // bytes ff fe are not valid UTF-8, and then the whole file is left alone.
    const Row rows[] = {
        {"nothing expired", timedLine(now - day, "\"e\":\"app.launched\"") + "\n\n{\"e\":\"fatal.signal\",\"last\":\"\"}"},
        {"not UTF-8", timedLine(now - 9 * day, "\"e\":\"app.launched\"") + "\n\xff\xfe\n"},
    };
    for (const auto& row : rows) {
        auto log = home.path() / "journal.jsonl";
        writeText(log, row.content);
        // Pruning replaces the journal with a new file, so the inode number reveals a replacement
        // that happened to write back the same bytes.
        struct stat before {};
        ASSERT_EQ(::stat(log.c_str(), &before), 0);
        Diagnostics::pruneExpiredRecords(log, now);
        struct stat after {};
        ASSERT_EQ(::stat(log.c_str(), &after), 0);
        EXPECT_EQ(readText(log), row.content) << row.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << row.name;
    }

    // A symbolic link in the journal's place is never followed, neither read nor replaced.
    auto target = home.path() / "elsewhere";
    // Nine days old, so following the link would visibly remove the line from the target.
    std::string old = timedLine(now - 9 * day, "\"e\":\"app.launched\"") + "\n";
    writeText(target, old);
    auto link = home.path() / "linked.jsonl";
    std::filesystem::create_symlink(target, link);
    Diagnostics::pruneExpiredRecords(link, now);
    // Both ends are checked: a link still standing means the path was not replaced, and the
    // unchanged target means nothing was written through it.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readText(target), old);
}

TEST(DiagnosticsJournal, EventLinesCarryTheirMembersInOrderAndAreWrittenAfterShutdownBegins) {
    TemporaryHome home;
    int status = runInChild([] {
        Diagnostics::start();
        Diagnostics::record(DiagnosticEvent::projectSelected);
        // The numbers are the ms and n members, in that order. Zero is a value and is written as
        // "n":0, whereas an absent optional leaves its member out, as the next call shows.
        Diagnostics::record(DiagnosticEvent::revealGranted, 120, 0, Diagnostics::Outcome::ok);
        Diagnostics::record(DiagnosticEvent::copyDeclined, -5, std::nullopt, Diagnostics::Outcome::declined);
        Diagnostics::record(DiagnosticEvent::draftValuesLoaded, 0, -3);
        Diagnostics::beginShutdown();
        Diagnostics::appendPerformanceRollup();  // nothing was timed: writes nothing
        // Recorded after shutdown began, yet it must still reach the file as the last line.
        Diagnostics::record(DiagnosticEvent::appTerminating);
        // Shutdown may be begun more than once in a process.
        Diagnostics::beginShutdown();
    });
    ASSERT_TRUE(exitedCleanly(status));

    auto log = Diagnostics::logPath();
    auto lines = linesOf(readText(log));
    // Used with regex_match, which must cover the whole line, so an extra, missing or reordered
    // member fails the test.
    const std::string time = "\\{\"t\":[0-9]+\\.[0-9]{3},";
    // The first expected line was not recorded by the test: start writes app.launched itself.
    const std::vector<std::string> expected{
        time + "\"e\":\"app\\.launched\"\\}",
        time + "\"e\":\"secrets\\.project\\.selected\"\\}",
        time + "\"e\":\"access\\.reveal\\.granted\",\"ms\":120,\"n\":0,\"o\":\"ok\"\\}",
        time + "\"e\":\"access\\.copy\\.declined\",\"ms\":-5,\"o\":\"declined\"\\}",
        time + "\"e\":\"secrets\\.drafts\\.values\",\"ms\":0,\"n\":-3\\}",
        time + "\"e\":\"app\\.terminating\"\\}",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t index = 0; index < lines.size(); ++index)
        EXPECT_TRUE(std::regex_match(lines[index], std::regex(expected[index]))) << lines[index];
    auto written = Diagnostics::recordTimestamp(lines[1]);
    ASSERT_TRUE(written);
    EXPECT_NEAR(*written, nowSeconds(), 60);

    // The journal and the lock file beside it are both private to the owner.
    struct stat status_ {};
    ASSERT_EQ(::stat(log.c_str(), &status_), 0);
    EXPECT_EQ(status_.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(Diagnostics::lockPath().c_str(), &status_), 0);
    EXPECT_EQ(status_.st_mode & 0777, 0600u);
}

TEST(DiagnosticsJournal, StartPrunesExpiredLinesOnceAndASecondStartDoesNotReopen) {
    TemporaryHome home;
    double now = nowSeconds();
    std::string kept = timedLine(now - day, "\"e\":\"window.presented\"");
    std::string marker = "{\"e\":\"fatal.signal\",\"last\":\"window.presented\"}";
    // Starting must remove the eight-day-old line and leave the other two, which then head the
    // file.
    writeText(Diagnostics::logPath(), timedLine(now - 8 * day, "\"e\":\"app.launched\"") + "\n" + kept + "\n" + marker + "\n");

    // Two days past the limit, so a second pruning would certainly take it.
    std::string expiredLater = timedLine(now - 9 * day, "\"e\":\"window.missing\"");
    int status = runInChild([&] {
        Diagnostics::start();
        // An expired line that appears now is not pruned by a second start: pruning runs once
        // per process, when the journal is opened.
        int journal = ::open(Diagnostics::logPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        // Line and newline go out in one write on an appending descriptor, so the text cannot be
        // split by the journal's own appends.
        std::string line = expiredLater + "\n";
        if (journal < 0 || ::write(journal, line.data(), line.size()) < 0) throw std::runtime_error("append");
        ::close(journal);
        Diagnostics::start();
        Diagnostics::beginShutdown();
    });
    ASSERT_TRUE(exitedCleanly(status));
    auto lines = linesOf(readText(Diagnostics::logPath()));
    // Five lines: the two survivors, one app.launched for each start, and the expired line added
    // in between.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], kept);
    EXPECT_EQ(lines[1], marker);
    int launched = 0;
    // The last three lines are counted rather than placed, so the test does not depend on how the
    // direct append falls among the journal's own lines.
    for (std::size_t index = 2; index < lines.size(); ++index) launched += lines[index].find("\"e\":\"app.launched\"") != std::string::npos;
    EXPECT_EQ(launched, 2);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expiredLater), lines.end());
}

TEST(DiagnosticsJournal, AJournalFolderThatCannotBeCreatedLeavesTheAppRunning) {
    TemporaryHome home;
    // A regular file where a parent folder is needed makes creating the journal's folder fail,
    // even for root.
    writeText(home.path() / ".local", "a file where a folder should be");
    int status = runInChild([] {
        // With no journal open, each of these calls must do nothing harmful and return.
        Diagnostics::start();
        Diagnostics::record(DiagnosticEvent::windowPresented);
        Instrumentation::record(InstrumentedOperation::draftLoad, 2000);
        Diagnostics::appendPerformanceRollup();
        Diagnostics::beginShutdown();
    });
    EXPECT_TRUE(exitedCleanly(status));
    // The obstacle must not have been removed to make room for the folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(home.path() / ".local"));
}

TEST(DiagnosticsJournal, RollupsWriteOnlyWhenTheStatisticsChanged) {
    TemporaryHome home;
    int status = runInChild([] {
        // The statistics are shared by the whole process, so they are cleared to make the counts
        // below exact.
        Instrumentation::reset();
        Diagnostics::start();
        Diagnostics::appendPerformanceRollup();  // nothing timed yet
        Instrumentation::record(InstrumentedOperation::keychainRead, 5000);
        // Durations go in as microseconds and come out as whole milliseconds, cut off and not
        // rounded: 5000 + 7999 = 12999 is written as 12, and the maximum 7999 as 7.
        Instrumentation::record(InstrumentedOperation::keychainRead, 7999);
        // Less than a millisecond, so total, minimum and maximum are all 0 and only n shows that a
        // call took place.
        Instrumentation::record(InstrumentedOperation::custodyBrokerCall, 250);
        Diagnostics::appendPerformanceRollup();
        Diagnostics::appendPerformanceRollup();  // unchanged: nothing
        Diagnostics::beginShutdown();
        // New timings after shutdown began still count as a change, so the rollup that follows is
        // written at once or by the next shutdown.
        Instrumentation::record(InstrumentedOperation::keychainRead, 1000);
        Diagnostics::appendPerformanceRollup();
        Diagnostics::beginShutdown();
    });
    ASSERT_TRUE(exitedCleanly(status));
    auto lines = linesOf(readText(Diagnostics::logPath()));
    // One app.launched line and two rollups of two operations each. The unchanged rollup in
    // between adds nothing.
    ASSERT_EQ(lines.size(), 5u);
    const std::string time = "\\{\"t\":[0-9]+\\.[0-9]{3},";
    // Rollups are cumulative. The second repeats the broker call, although only the keychain read
    // changed, and 12999 + 1000 = 13999 gives a total of 13 with a new minimum of 1.
    const std::string expected[] = {
        time + "\"e\":\"health\\.rollup\",\"op\":\"custody-broker-call\",\"n\":1,\"ms_total\":0,\"ms_min\":0,\"ms_max\":0\\}",
        time + "\"e\":\"health\\.rollup\",\"op\":\"keychain-read\",\"n\":2,\"ms_total\":12,\"ms_min\":5,\"ms_max\":7\\}",
        time + "\"e\":\"health\\.rollup\",\"op\":\"custody-broker-call\",\"n\":1,\"ms_total\":0,\"ms_min\":0,\"ms_max\":0\\}",
        time + "\"e\":\"health\\.rollup\",\"op\":\"keychain-read\",\"n\":3,\"ms_total\":13,\"ms_min\":1,\"ms_max\":7\\}",
    };
    // Offset by one to pass over the app.launched line.
    for (std::size_t index = 0; index < 4; ++index)
        EXPECT_TRUE(std::regex_match(lines[index + 1], std::regex(expected[index]))) << lines[index + 1];
    // One rollup shares one time across its lines.
    EXPECT_EQ(Diagnostics::recordTimestamp(lines[1]), Diagnostics::recordTimestamp(lines[2]));
}

// The fault mended here: pruning used to rewrite the journal in place, so an interruption left a
// mix of old and new bytes, and an appender of another process could write into a file the prune
// then replaced. Here one process keeps appending while another keeps pruning.
TEST(DiagnosticsJournal, PruningWhileAnotherProcessAppendsLosesAndMixesNoLine) {
    TemporaryHome home;
    constexpr int appended = 1500;
    constexpr int prunes = 150;
    std::filesystem::create_directories(Diagnostics::directoryPath());
    // This line must survive all the prunes. It also makes the journal exist before the pruner
    // opens it, which it does without O_CREAT.
    writeText(Diagnostics::logPath(), timedLine(nowSeconds() - day, "\"e\":\"window.presented\"") + "\n");

    // Empties the stdio buffers before forking, or buffered output could be printed by both
    // processes.
    std::fflush(nullptr);
    pid_t appender = ::fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        Diagnostics::start();
        for (int index = 0; index < appended; ++index) {
            // The index travels as n, so each line can be recognised afterwards.
            Diagnostics::record(DiagnosticEvent::brokerCall, std::nullopt, index);
            // A short pause after every twentieth line, 75 in all, stretches the appending so that
            // it overlaps with the prunes.
            if (index % 20 == 0) std::this_thread::sleep_for(1ms);
        }
        Diagnostics::beginShutdown();
        ::_exit(0);
    }
    int pruneStatus = runInChild([] {
        auto log = Diagnostics::logPath();
        for (int round = 0; round < prunes; ++round) {
            // The lock is held from before the journal is opened until the prune is done, so no
            // process that takes the same lock can replace the file in between. Closing the
            // descriptor releases it.
            int lock = ::open(Diagnostics::lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock < 0) throw std::runtime_error("lock");
            ::flock(lock, LOCK_EX);
            // A fresh expired line in each round gives the prune something to drop. Without it the
            // journal would be left untouched and no replacement would be tested.
            std::string expired = timedLine(nowSeconds() - 9 * day, "\"e\":\"app.launched\"") + "\n";
            int journal = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (journal < 0 || ::write(journal, expired.data(), expired.size()) != static_cast<ssize_t>(expired.size()))
                throw std::runtime_error("append");
            ::close(journal);
            Diagnostics::pruneExpiredRecords(log, nowSeconds());
            ::close(lock);
            std::this_thread::sleep_for(2ms);
        }
    });
    int appendStatus = 0;
    ::waitpid(appender, &appendStatus, 0);
    ASSERT_TRUE(exitedCleanly(appendStatus));
    ASSERT_TRUE(exitedCleanly(pruneStatus));

    auto lines = linesOf(readText(Diagnostics::logPath()));
    std::vector<int> seen(appended, 0);
    int launched = 0;
    int presented = 0;
    const std::regex brokerLine("\\{\"t\":[0-9]+\\.[0-9]{3},\"e\":\"health\\.broker-call\",\"n\":([0-9]+)\\}");
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, brokerLine)) {
            int index = std::stoi(match[1].str());
            // Guards the index into the counters below.
            ASSERT_LT(index, appended);
            ++seen[index];
        } else if (std::regex_match(line, std::regex("\\{\"t\":[0-9]+\\.[0-9]{3},\"e\":\"app\\.launched\"\\}"))) {
            auto time = Diagnostics::recordTimestamp(line);
            ASSERT_TRUE(time);
            // The pruner's lines use the same event but are nine days old, so the time tells them
            // from the appender's own launch line.
            EXPECT_GT(*time, nowSeconds() - day) << "an expired line survived";
            ++launched;
        } else if (line.find("window.presented") != std::string::npos) {
            ++presented;
        } else {
            ADD_FAILURE() << "mixed or unexpected line: " << line;
        }
    }
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(presented, 1);
    // Zero means a line was lost in a replaced file, two that it was written twice.
    for (int index = 0; index < appended; ++index) EXPECT_EQ(seen[index], 1) << "line n=" << index;
}

// Gives an empty string for a file without lines, so a comparison fails instead of reading past
// the end.
std::string lastLine(const std::filesystem::path& file) {
    auto lines = linesOf(readText(file));
    return lines.empty() ? std::string() : lines.back();
}

// Searches on from one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The store through a null pointer is the point: the sanitizer build must let it reach the
// processor as a real segmentation fault rather than report it first.
[[noreturn]] __attribute__((no_sanitize("null"))) void segmentationFault() {
    // Being volatile, the address is unknown to the compiler, which therefore cannot treat the
    // store as a known null access and drop or replace it.
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
    // Keeps the promise not to return. Ending here would give SIGABRT, which callers expecting
    // SIGSEGV would notice.
    std::abort();
}

TEST(DiagnosticsCrashMarkers, AFatalSignalLeavesAMarkerAndTheProcessStillEndsByThatSignal) {
    struct Row {
        const char* name;
        int signal;
        std::function<void()> crash;
    };
    const Row rows[] = {
        {"segmentation fault", SIGSEGV, [] { segmentationFault(); }},
        {"abort", SIGABRT, [] { std::abort(); }},
        {"raised SIGBUS", SIGBUS, [] { std::raise(SIGBUS); }},
    };
    for (const auto& row : rows) {
        TemporaryHome home;
        int status = runInChild([&] {
            Diagnostics::start();
            Diagnostics::record(DiagnosticEvent::windowPresented);
            Diagnostics::beginShutdown();  // the line is written and remembered
            row.crash();
        });
        // The handler must let the signal take its usual course after writing the marker. An
        // ordinary exit, whatever its code, fails here.
        ASSERT_TRUE(WIFSIGNALED(status)) << row.name;
        EXPECT_EQ(WTERMSIG(status), row.signal) << row.name;
        auto journal = readText(Diagnostics::logPath());
        EXPECT_EQ(lastLine(Diagnostics::logPath()), "{\"e\":\"fatal.signal\",\"last\":\"window.presented\"}") << row.name;
        EXPECT_EQ(countOf(journal, "fatal."), 1) << row.name;
    }
}

TEST(DiagnosticsCrashMarkers, AnUncaughtExceptionLeavesOneMarkerAndEndsByAbort) {
    TemporaryHome home;
    int status = runInChild([] {
        Diagnostics::start();
        Diagnostics::record(DiagnosticEvent::copyGranted);
        Diagnostics::beginShutdown();
        // An exception leaving a thread's function calls std::terminate directly, so no catch
        // block around the child's code can intercept it.
        std::thread([] { throw std::runtime_error("uncaught"); }).join();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    auto journal = readText(Diagnostics::logPath());
    EXPECT_EQ(lastLine(Diagnostics::logPath()), "{\"e\":\"fatal.exception\",\"last\":\"access.copy.granted\"}");
    EXPECT_EQ(countOf(journal, "fatal."), 1) << "the abort after the exception must not add a second marker";
}

TEST(DiagnosticsCrashMarkers, WithoutAnOpenJournalTheSignalStillEndsTheProcess) {
    TemporaryHome home;
    // Same obstacle as above: the folder cannot be created, so the handler has no journal to write
    // its marker to.
    writeText(home.path() / ".local", "not a folder");
    int status = runInChild([] {
        Diagnostics::start();
        Diagnostics::beginShutdown();
        segmentationFault();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST(DiagnosticsCrashMarkers, AMarkerFollowsAJournalReplacedByAnotherProcessAndSurvivesPruning) {
    TemporaryHome home;
    int status = runInChild([] {
        Diagnostics::start();
        Diagnostics::record(DiagnosticEvent::windowPresented);
        // Another launch prunes: the journal this process opened is replaced by a new file. The
        // next line moves this process's journal descriptor onto it, and the marker follows.
        auto log = Diagnostics::logPath();
        auto replacement = log.string() + ".new";
        writeText(replacement, "{\"t\":1.000,\"e\":\"app.launched\"}\n");
        // Renaming changes what the path names, while the descriptor already open still refers to
        // the old file.
        std::filesystem::rename(replacement, log);
        Diagnostics::record(DiagnosticEvent::revealDeclined);
        Diagnostics::beginShutdown();
        segmentationFault();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    // Read through the path, so the marker must be in the replacement and not in the file that was
    // opened first.
    EXPECT_EQ(lastLine(Diagnostics::logPath()), "{\"e\":\"fatal.signal\",\"last\":\"access.reveal.declined\"}");

    // A year ahead, even the line written a moment ago has expired, and the marker, having no
    // time, is all that remains.
    Diagnostics::pruneExpiredRecords(Diagnostics::logPath(), nowSeconds() + 365 * day);
    EXPECT_EQ(readText(Diagnostics::logPath()), "{\"e\":\"fatal.signal\",\"last\":\"access.reveal.declined\"}\n");
}

// A thread fails while it holds the protected group (inside the store's scope) and the person's
// programs have turned the journal's folder into a link to the state root. The handler writes
// only to the journal it kept open, with the group put down: nothing appears in the state root.
// Run as an ordinary user whose only way into the state root is the group kept at the door.
TEST(DiagnosticsCrashMarkers, AFaultInsideTheStoresScopeWritesNothingInTheStateRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play an ordinary user holding a group at the door";
    const struct group* doorGroup = ::getgrnam("daemon");
    if (doorGroup == nullptr) GTEST_SKIP() << "needs the group daemon";
    const gid_t protectedGroup = doorGroup->gr_gid;
    constexpr uid_t ordinaryUser = 65534;
    constexpr gid_t ordinaryGroup = 65534;

    testing::TemporaryFolder outer("vt-fatal");
    // Others may pass through the outer folder without listing it. The ordinary user needs that to
    // reach the home folder below.
    std::filesystem::permissions(outer.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
    const auto homePath = outer.path() / "home";
    const auto stateRoot = outer.path() / "state";
    std::filesystem::create_directory(homePath);
    std::filesystem::create_directory(stateRoot);
    ASSERT_EQ(::chown(homePath.c_str(), ordinaryUser, ordinaryGroup), 0);
    // Owned by root with mode 0770, the state root admits the ordinary user through the protected
    // group alone.
    ASSERT_EQ(::chown(stateRoot.c_str(), 0, protectedGroup), 0);
    ASSERT_EQ(::chmod(stateRoot.c_str(), 0770), 0);
    // Set before the child starts, so parent and child resolve the same paths.
    TestHooks::setHomeOverride(homePath);
    TestHooks::setStateRootOverride(stateRoot);

    struct Row {
        const char* name;
        bool faultInScope;
    };
    for (const Row& row : {Row{"fault outside the scope", false}, Row{"fault inside the scope", true}}) {
        // The child gives up privileges in a fixed order: supplementary groups, then group ids,
        // then user ids. Once the user is an ordinary one, the first two changes would be refused.
        // Exit codes 71 and 72 mark a failed setup and appear in the message of the assertion on
        // the wait status.
        const int status = runInChild([&] {
            // As the setgid app enters: started with the protected group, kept only at the door.
            if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::setresgid(ordinaryGroup, protectedGroup, protectedGroup) != 0 ||
                ::setresuid(ordinaryUser, ordinaryUser, ordinaryUser) != 0)
                ::_exit(71);
            ProtectedGroup::holdOnlyAtTheDoor();
            Diagnostics::start();
            Diagnostics::record(DiagnosticEvent::windowPresented);
            Diagnostics::beginShutdown();
            // The person's programs swap the journal's folder for a link into the state root.
            const auto folder = Diagnostics::directoryPath();
            // The open journal moves along with the renamed folder, while its old path now leads
            // into the state root. A handler that opened the journal by path would write there.
            std::filesystem::rename(folder, folder.string() + ".kept");
            std::filesystem::create_directory_symlink(stateRoot, folder);
            std::thread([&] {
                if (!row.faultInScope) segmentationFault();
                // Takes up the group for this thread's work. The check that follows makes sure the
                // fault really happens with the group in effect.
                ProtectedGroup::Scope holding;
                if (::getegid() != protectedGroup) ::_exit(72);
                segmentationFault();
            }).join();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << row.name << ": " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), SIGSEGV) << row.name;
        EXPECT_TRUE(std::filesystem::is_empty(stateRoot)) << row.name << ": the handler wrote into the state root";
        const auto kept = Diagnostics::directoryPath().string() + ".kept";
        EXPECT_EQ(lastLine(std::filesystem::path(kept) / Diagnostics::logPath().filename()),
                  "{\"e\":\"fatal.signal\",\"last\":\"window.presented\"}")
            << row.name << ": the marker belongs in the journal the process kept open";
        // Removes the link itself, not what it points to. With the kept folder gone too, the next
        // row can create and rename its own.
        std::filesystem::remove(Diagnostics::directoryPath());
        std::filesystem::remove_all(kept);
    }
    // The overrides belong to the whole process and would otherwise reach later tests.
    TestHooks::setHomeOverride(std::nullopt);
    TestHooks::setStateRootOverride(std::nullopt);
}

TEST(DiagnosticsStallWatchdog, OneBlockGivesOneStallLineAndShutdownEndsTheWatchdog) {
    TemporaryHome home;
    int status = runInChild([] {
        auto main = std::make_shared<RunLoopExecutor>();
        // Installed before the journal starts, so the watchdog has a main executor to observe. The
        // child's first thread serves it through run below.
        MainExecutor::install(main);
        Instrumentation::reset();
        Diagnostics::start();
        // Posts a sleep to the main executor, which can run nothing else meanwhile. The length is
        // captured by value because the task runs after this call has returned.
        auto block = [&](std::chrono::milliseconds length) { main->post([length] { std::this_thread::sleep_for(length); }); };
        std::thread driver([&] {
            std::this_thread::sleep_for(300ms);
            Instrumentation::record(InstrumentedOperation::archiveEncrypt, 3000);
            block(1500ms);  // first stall: the changed statistics follow as a rollup
            // Covers the 1500 ms block and leaves 800 ms for the main executor to recover and the
            // stall to be logged.
            std::this_thread::sleep_for(2300ms);
            Instrumentation::record(InstrumentedOperation::archiveEncrypt, 4000);
            block(1500ms);  // second stall, within 30 s of the rollup: no rollup after it
            std::this_thread::sleep_for(2300ms);
            // The second timing is still unreported, so this call writes the rollup that ends the
            // journal.
            Diagnostics::appendPerformanceRollup();
            Diagnostics::beginShutdown();
            block(1500ms);  // after shutdown: no stall line
            std::this_thread::sleep_for(2000ms);
            // Lets run return, so that the driver can be joined and the child can end.
            main->stop();
        });
        main->run();
        driver.join();
        Diagnostics::beginShutdown();
    });
    ASSERT_TRUE(exitedCleanly(status));

    auto lines = linesOf(readText(Diagnostics::logPath()));
    std::vector<std::string> kinds;
    std::vector<long> stallLengths;
    const std::regex stallLine("\\{\"t\":[0-9]+\\.[0-9]{3},\"e\":\"health\\.main-thread-stall\",\"ms\":([0-9]+)\\}");
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, stallLine)) {
            kinds.push_back("stall");
            stallLengths.push_back(std::stol(match[1].str()));
        } else if (line.find("\"e\":\"health.rollup\"") != std::string::npos) {
            kinds.push_back("rollup");
        } else if (line.find("\"e\":\"app.launched\"") != std::string::npos) {
            kinds.push_back("launched");
        } else {
            // An unexpected line is kept in full, so a failed comparison shows its text.
            kinds.push_back(line);
        }
    }
    // One operation was timed, so each rollup is a single line here. The third block, after
    // shutdown, leaves no trace.
    EXPECT_EQ(kinds, (std::vector<std::string>{"launched", "stall", "rollup", "stall", "rollup"}));
    for (long length : stallLengths) {
        // Each block lasts 1500 ms, and the reported length may be up to 500 ms short or 200 ms
        // over.
        EXPECT_GE(length, 1000);
        EXPECT_LE(length, 1700);
    }
}

}  // namespace
}  // namespace vantle
