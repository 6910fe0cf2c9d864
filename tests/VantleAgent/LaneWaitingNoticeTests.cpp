// What the tool says of a lane that has not answered in a while: a wait on another start of the
// app (one that holds the first start's lock, stopped or slow) is said as that, never as a wait
// for the person's approval.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantlePlatform/ItemStore/FirstStartLock.h"
#include "VantleAgentProtocol/SupervisedHelperProcess.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vantle {
namespace {

// Another process holding the first start's lock until it is ended.
class LockHolder {
public:
    LockHolder() {
        int ready[2];
        if (::pipe(ready) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            try {
                const FileDescriptor lock =
                    ProtectedFolder::open(std::filesystem::path(FirstStartLock::folder)).lockFile(FirstStartLock::lockName);
                (void)::write(ready[1], "l", 1);
                while (true) ::pause();
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        held_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        (void)::waitpid(child_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }

private:
    pid_t child_ = -1;
    bool held_ = false;
};

TEST(LaneWaitingNotice, SaysAnotherStartIsBusyOnlyWhileItHoldsTheFirstStartsLock) {
    testing::ProtectedStateStandIn state;
    EXPECT_EQ(VantleAgentCommand::laneWaitingNotice(), HelperInterruptionReport::pendingApprovalNotice) << "no first start yet";
    {
        LockHolder holder;
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(VantleAgentCommand::laneWaitingNotice(), HelperInterruptionReport::busyStartNotice);
        EXPECT_NE(HelperInterruptionReport::busyStartNotice.find("another start of Vantle is busy"), std::string::npos);
    }
    EXPECT_EQ(VantleAgentCommand::laneWaitingNotice(), HelperInterruptionReport::pendingApprovalNotice)
        << "the lock file stays, and nobody holds it";
}

}  // namespace
}  // namespace vantle
