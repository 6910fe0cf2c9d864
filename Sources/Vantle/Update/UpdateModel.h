#pragma once

// The app's update model as the shell uses it: the running version, the newest verified release
// it knows of, whether an install runs, and the status line. It belongs to the main thread: its
// network waits run elsewhere and come back to it through the ports.
//
// A check reads the release server's signed manifest; an automatic check installs on its own only
// on a tenant build, with no assist session open and not a version that already failed since the
// app started, and records why it declined in this computer's peer facts. An install downloads the
// artifact, checks its digest and hands it to the update supervisor. A local signed update, two
// files the person holds, meets every rule of a network update and must also be strictly newer
// and name the release server's own download address.

#include "Vantle/Update/UpdateHandoff.h"
#include "VantleAgentProtocol/LocalPrivateUpdateReceipt.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/VantleHTTP.h"
#include "VantleRelayProtocol/UpdateDeclineReason.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct AppRelease {
    std::string version;
    std::string url;
    friend bool operator==(const AppRelease&, const AppRelease&) = default;
};

class UpdateModel : public std::enable_shared_from_this<UpdateModel> {
public:
    // Whether the assist session log lets an update start now.
    enum class AssistReadiness { ready, sessionOpen, unverifiable };

    // What the model reaches outside itself. Every port has a default: the running app's own.
    struct Ports {
        // The release server's base URL; empty when this computer names none.
        std::function<std::string()> releaseBaseURL;
        std::function<HTTPResponse(const HTTPRequest&)> fetchVersion;
        std::function<HTTPResponse(const HTTPRequest&)> download;
        // The version request's own limit; nothing leaves the session's.
        std::optional<std::chrono::milliseconds> checkTimeout;
        // Runs work off the main thread, and posts work back to it.
        std::function<void(std::function<void()>)> runInBackground;
        std::function<void(std::function<void()>)> runOnMain;
        std::function<BridgeDate()> now;
        // The peer facts: the last check, and the decline of the last automatic decision (nothing
        // clears it).
        std::function<void(BridgeDate checkedAt, bool updateAvailable)> recordCheck;
        std::function<void(std::optional<UpdateDeclineReason>)> recordDecline;
        std::function<bool()> isTenantBuild;
        std::function<AssistReadiness()> assistReadiness;
        // The user's temporary folder, where downloads are written and staged.
        std::filesystem::path temporaryFolder;
        std::filesystem::path failureReceipt;
        // The hand-off of a staged archive with terminateApp (answers the transaction id), and a
        // preparation that is removed again; both throw what preparation throws.
        std::function<std::string(const std::filesystem::path& archive, const ReleaseManifest& manifest)> handOff;
        std::function<void(const std::filesystem::path& archive, const std::string& version, const std::string& digest)> preflight;
        // The release key manifests must be signed by.
        std::function<std::optional<P256PublicKey>()> releaseKey;
        std::function<std::string()> currentVersion;

        // The running app's: the shared HTTP session, a thread per network wait, the installed
        // main executor, the built-in release key; no peer facts, a build that never installs on
        // its own, and an assist state that cannot be verified until the shell sets its own.
        static Ports ofRunningApp();
    };

    UpdateModel();
    explicit UpdateModel(Ports ports);
    virtual ~UpdateModel() = default;

    // The running app's version: its bundle's CFBundleShortVersionString as it was at the first
    // ask ("?" without one); the built version for a program outside a bundle.
    static std::string currentVersion();
    // AppUpdater::isUpgrade.
    static bool isUpgrade(std::string_view from, std::string_view to);
    // The short form of a status message for the menu; nothing for nothing.
    static std::optional<std::string> compactTrayStatus(const std::optional<std::string>& message);

    // Asks for the newest release; `done` runs on the main thread when the check has finished,
    // after the install it started, if any. Never fails: every error is absorbed.
    virtual void check(std::function<void()> done);
    // The next check is one the person asked for (`vantle update`): a release server that does not
    // answer it is said in the status message, where the periodic checks stay silent.
    void reportTheNextUnansweredCheck() noexcept { reportUnanswered_ = true; }
    // Installs the verified release; `done` runs on the main thread when the attempt has ended.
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
    // The version whose install attempt last failed while the app runs.
    const std::optional<std::string>& lastFailedVersion() const noexcept { return lastFailedVersion_; }

    // Called on the main thread after each change of the published state.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    Ports& ports() noexcept { return ports_; }

    // The status texts.
    static constexpr std::string_view waitingForAssistText = "Update ready — waiting for assist sessions to finish.";
    static constexpr std::string_view assistUnverifiableText = "Update paused: assist state could not be verified.";
    static constexpr std::string_view downloadingText = "Downloading update…";
    static constexpr std::string_view integrityRejectedText = "Update rejected: artifact failed its integrity check.";
    static constexpr std::string_view failedPrefix = "Update failed: ";
    static constexpr std::string_view installingText = "Installing… the app will relaunch.";
    static constexpr std::string_view unreachableText =
        "Update not checked: the release server could not be reached or has no release. Vantle tries again later.";
    // After a rollback of that release: the version and " did not start and was rolled back; it is
    // not offered again for 24 hours."
    static constexpr std::string_view rolledBackSuffix = " did not start and was rolled back; it is not offered again for 24 hours.";

protected:
    // The release key every manifest must be signed by: the port's.
    virtual std::optional<P256PublicKey> releaseKey() const;

    void setLatest(std::optional<AppRelease> release);
    void setInstalling(bool installing);
    void publish() const;

private:
    void finishCheck(std::optional<ReleaseManifest> manifest, std::function<void()> done);
    void finishDownload(const ReleaseManifest& manifest, std::optional<AppUpdater::NetworkDownload> download, std::exception_ptr failure,
                        std::function<void()> done);
    void failAttempt(const ReleaseManifest& manifest, std::exception_ptr failure, bool integrity);
    std::string runningVersion() const;
    std::string releaseBase() const;

    Ports ports_;
    std::optional<AppRelease> latest_;
    std::optional<ReleaseManifest> verifiedManifest_;
    std::optional<std::string> lastFailedVersion_;
    bool isInstalling_ = false;
    bool handedOff_ = false;
    std::optional<std::string> statusMessage_;
    bool reportUnanswered_ = false;
    std::function<void()> observer_;
};

}  // namespace vantle
