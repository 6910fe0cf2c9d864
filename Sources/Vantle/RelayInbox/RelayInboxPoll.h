#pragma once

// What the relay polls of the runtime loop's rotation share: one run at a time, whose walk goes
// through the background runner while the main thread waits on nothing, and whose outcome is
// applied on the main thread only while the poll still lives (a poll that is gone receives
// nothing, and its run's `done` is dropped with it).

#include "Vantle/Intake/DeskHost.h"

#include <functional>
#include <memory>
#include <utility>

namespace vantle {

template <class Poll>
class RelayInboxPoll : public std::enable_shared_from_this<Poll> {
protected:
    // Runs `work` through `background` (the default runner when empty) and `then` on the main
    // thread while the poll lives.
    template <class Result>
    void offMain(const BackgroundRunner& background, const std::shared_ptr<MainExecutor>& executor, std::function<Result()> work,
                 std::function<void(Poll&, Result)> then) {
        runOffMain<Poll, Result>(this->weak_from_this(), background, executor, std::move(work), std::move(then));
    }

    // A whole run in one step: marked under way, `work` off the main thread, then on the main
    // thread the run is over before `apply` takes its result.
    template <class Result>
    void runOnce(const BackgroundRunner& background, const std::shared_ptr<MainExecutor>& executor, std::function<Result()> work,
                 std::function<void(Poll&, Result)> apply) {
        polling_ = true;
        offMain<Result>(background, executor, std::move(work), [apply = std::move(apply)](Poll& poll, Result result) {
            static_cast<RelayInboxPoll&>(poll).polling_ = false;
            apply(poll, std::move(result));
        });
    }

    // A run is under way: one asked for meanwhile ends at once.
    bool polling_ = false;
};

}  // namespace vantle
