// The records of /proc are read for processes that may end at any moment: a record that cannot be
// read (the process gone, reaped, or the read failing after the open) answers nothing and never
// throws, whichever reader asks.

#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Process/ProcessSignals.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace vantle {
namespace {

// A child that has ended and been reaped: its id names no process.
pid_t reapedChild() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    return child;
}

TEST(ProcessRecords, ARecordThatDoesNotReadIsNothingNeverAnError) {
    const pid_t self = ::getpid();
    const pid_t gone = reapedChild();
    ASSERT_GT(gone, 0);
    struct Row {
        const char* situation;
        pid_t pid;
        const char* name;
        std::size_t limit;
        bool read;
    };
    // A folder opens but fails its first read, as a record does whose process ended after the open.
    for (const Row& row :
         {Row{"this process's status", self, "status", 65536, true}, Row{"a reaped child's status", gone, "status", 65536, false},
          Row{"a folder that opens but does not read", self, "task", 65536, false},
          Row{"a record past its limit", self, "status", 16, false}, Row{"no process id", 0, "status", 65536, false}}) {
        SCOPED_TRACE(row.situation);
        std::optional<std::string> text;
        EXPECT_NO_THROW(text = ProcessIdentity::processFile(row.pid, row.name, row.limit));
        EXPECT_EQ(text.has_value(), row.read);
        if (row.read) {
            EXPECT_NE(text->find("Pid:\t" + std::to_string(self) + "\n"), std::string::npos) << *text;
        }
    }

    // Each reader over the records answers a process that is gone as gone.
    EXPECT_EQ(ProcessSignals::see(gone), std::nullopt);
    EXPECT_EQ(ProcessSignals::startTime(gone), std::nullopt);
    EXPECT_EQ(ProcessSignals::commandLine(gone), std::nullopt);
    EXPECT_FALSE(ProcessSignals::isAlive({gone, 1}));
    const auto seen = ProcessSignals::see(self);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(ProcessSignals::isAlive(*seen));
    EXPECT_FALSE(ProcessSignals::isAlive({self, seen->startTime + 1})) << "another start time is another process";
}

}  // namespace
}  // namespace vantle
