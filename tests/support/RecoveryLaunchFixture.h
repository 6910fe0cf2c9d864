#pragma once

// What the launcher, isolation and control-model tests share: a protected state and a home of
// their own, and a signed copy of the staged bundle whose recovery helper is the stand-in that
// plays the helper over the real channel (tests/standins/RecoveryHelperStandIn.cpp).

#include "Vantle/Recovery/RecoveryIsolation.h"
#include "Vantle/Recovery/RecoveryIsolationAuthenticationKeyStore.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncher.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/CodeSigningFixtures.h"
#include "support/CodeSigningPolicyReader.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantle::testing {

namespace fs = std::filesystem;

namespace detail {
inline BuildTreeTemporaryFolder* standInBundleFolder = nullptr;
inline pid_t standInBundleMaker = 0;
}  // namespace detail

// A signed bundle whose helper is the stand-in, made once per test program and removed when the
// program exits (ctest runs each test in a program of its own). Only the process that made it
// removes it: a forked child that exits through the same exit handlers leaves it to its parent.
inline const fs::path& standInBundle() {
    static const fs::path bundle = [] {
        detail::standInBundleFolder = new BuildTreeTemporaryFolder();
        detail::standInBundleMaker = ::getpid();
        std::atexit([] {
            if (::getpid() == detail::standInBundleMaker) delete detail::standInBundleFolder;
        });
        const fs::path copy = copyStagedBundle(detail::standInBundleFolder->path());
        const fs::path helper = RecoveryHelperLauncher::helperExecutablePath(copy);
        fs::remove(helper);
        fs::copy_file(VANTLE_RECOVERY_HELPER_STANDIN, helper);
        fs::permissions(helper, fs::perms(0755), fs::perm_options::replace);
        ChildProcessOptions options;
        options.executable = fs::path(VANTLE_BINARY_DIR) / "tools" / "vt-sign-bundle";
        options.arguments = {"--identity", (fs::path(VANTLE_BINARY_DIR) / "signing").string(), "--bundle", copy.string()};
        options.environment = {"PATH=/usr/bin:/bin"};
        const auto result = ChildProcess::run(options, {}, std::chrono::seconds(120));
        if (!result.status.exited || result.status.code != 0) throw std::runtime_error("signing failed: " + stringOf(result.standardError));
        return copy;
    }();
    return bundle;
}

// One launcher run's end, waited for on a condition.
class RunEnd {
public:
    RecoveryHelperLauncher::Completion completion() {
        return [this](std::exception_ptr error) {
            const std::lock_guard lock(mutex_);
            error_ = error;
            ended_ = true;
            changed_.notify_all();
        };
    }
    // Nothing for success, else the error's sentence; fails the test when the run never ends.
    std::optional<std::string> wait() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_; })) {
            ADD_FAILURE() << "the run did not end";
            return "never ended";
        }
        if (!error_) return std::nullopt;
        try {
            std::rethrow_exception(error_);
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
    }
    std::exception_ptr error() const { return error_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::exception_ptr error_;
};

class RecoveryLaunchFixture : public ::testing::Test {
protected:
    void SetUp() override { TestHooks::setHomeOverride(home_.path()); }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    void script(const std::string& text) { std::ofstream(home_.path() / "recovery-helper-script") << text << "\n"; }
    void letHelperContinue() { std::ofstream(home_.path() / "recovery-helper-continue") << "go\n"; }
    std::string helperLog() const { return readText(home_.path() / "recovery-helper-log"); }
    bool helperSays(const std::string& line) const { return helperLog().find(line) != std::string::npos; }
    // Waits until the helper noted the line.
    bool waitForHelper(const std::string& line) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!helperSays(line)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    SecretBytes leaseKey() const { return RecoveryIsolationAuthenticationKeyStore::forCurrentPosture().loadOrCreate(); }
    std::optional<RecoveryIsolationLease> lease() const { return RecoveryIsolationLeaseStore(leaseKey()).read(); }
    fs::path support() const { return home_.path() / ".local/share/Vantle"; }

    ProtectedStateStandIn state_;
    TemporaryFolder home_{"vt-recovery-launch"};
};

}  // namespace vantle::testing
