#pragma once

// The app's end of one recovery helper run, played by a test, and the helper's connection to it:
// two pipes, the channel's handshake made from both ends at once.

#include "VantleRecoveryChannel/RecoveryProcessChannel.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessConnection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace vantle::testing {

struct RecoveryHelperAppEnd {
    int toHelper[2] = {-1, -1};
    int toMain[2] = {-1, -1};
    std::optional<RecoveryProcessPipe> mainPipe;
    std::optional<RecoveryProcessChannel> main;
    std::shared_ptr<RecoveryHelperProcessConnection> helper;

    // A restore's run may name the folder the person gave with --vault.
    explicit RecoveryHelperAppEnd(RecoveryIsolationPurpose purpose, std::optional<std::string> chosenVault = std::nullopt) {
        EXPECT_EQ(::pipe2(toHelper, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(toMain, O_CLOEXEC), 0);
        mainPipe.emplace(toMain[0], toHelper[1]);
        std::thread helperSide([this] { helper = RecoveryHelperProcessConnection::connect(toHelper[0], toMain[1]); });
        main.emplace(RecoveryProcessChannel::openAsMain(*mainPipe, "txn_00112233445566778899aabbccddeeff", purpose, std::nullopt,
                                                        std::move(chosenVault)));
        helperSide.join();
    }

    // The app's side of a restore, on a thread of its own: it takes the restored records, answers
    // that they landed and reads the helper's acknowledgement.
    std::thread answersRestore() {
        return std::thread([this] {
            try {
                RecoveryProcessRestorePayload restored = main->receive<RecoveryProcessRestorePayload>();
                restored.scrub();
                main->send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::restored});
                (void)main->receive<RecoveryProcessCompletionPayload>();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "app side: " << error.what();
            }
        });
    }
};

}  // namespace vantle::testing
