#pragma once

// The app's update model as the shell uses it: the running version, the newest verified release
// it knows of, whether an install runs, and the status line. It belongs to the main thread.
//
// This build has no release-server client yet: a check finds nothing, an install has nothing to
// install, and a local signed update is answered with a refusal receipt, so the command-line tool
// that waits for it gets an answer instead of running into its time limit. A build that carries no
// release key refuses every manifest, and says so in that receipt.

#include "VantleAgentProtocol/LocalPrivateUpdateReceipt.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantlePlatform/Crypto/P256.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct AppRelease {
    std::string version;
    std::string url;
    friend bool operator==(const AppRelease&, const AppRelease&) = default;
};

class UpdateModel {
public:
    virtual ~UpdateModel() = default;

    // The running app's version.
    static std::string currentVersion();
    // True when `to` is newer than `from`: dotted numeric parts compared from the left, a missing
    // part counting as 0 (a part that is not a number counts as 0 too). Equal versions are no upgrade.
    static bool isUpgrade(std::string_view from, std::string_view to);
    // The short form of a status message for the menu; nothing for nothing.
    static std::optional<std::string> compactTrayStatus(const std::optional<std::string>& message);

    // Asks for the newest release; `done` runs on the main thread when the check has finished.
    virtual void check(std::function<void()> done);
    // Installs the newer release; `done` runs on the main thread when it has finished.
    virtual void installUpdate(std::function<void()> done);
    // Verifies, preflights or installs a local signed update; never throws: every failure is a
    // refused receipt for the request's id and mode.
    virtual LocalPrivateUpdateReceipt handleLocalPrivateUpdate(const LocalPrivateUpdateRequest& request);

    // ---- Published state ----------------------------------------------------------------------
    const std::optional<AppRelease>& latest() const noexcept { return latest_; }
    bool isInstalling() const noexcept { return isInstalling_; }
    const std::optional<std::string>& statusMessage() const noexcept { return statusMessage_; }
    void setStatusMessage(std::optional<std::string> message);
    // True when `latest` is a release newer than the running one.
    bool hasUpgrade() const;

    // Called on the main thread after each change of the published state.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

protected:
    // The release key every manifest must be signed by: the one built into the app.
    virtual std::optional<P256PublicKey> releaseKey() const;

    void setLatest(std::optional<AppRelease> release);
    void setInstalling(bool installing);
    void publish() const;

private:
    std::optional<AppRelease> latest_;
    bool isInstalling_ = false;
    std::optional<std::string> statusMessage_;
    std::function<void()> observer_;
};

}  // namespace vantle
