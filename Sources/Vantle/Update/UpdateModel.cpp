/*
 * Runs an update in two background trips, each of which ends on the main thread. check() fetches
 * the signed manifest and posts back to finishCheck(), which stores it and may go straight on to
 * installUpdate(); that downloads the artifact and posts back to finishDownload(), which verifies,
 * stages and hands it off. The background work holds copies and a weak pointer, so the model's
 * fields are touched on the main thread alone and the model must be owned by a shared_ptr. Failed
 * attempts end in failAttempt(), whose remembered version stops the next automatic try. A local
 * signed update runs synchronously beside this and shares only the ports.
 */
#include "Vantle/Update/UpdateModel.h"

#include "Vantle/Update/UpdateFailureReceipt.h"

#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/LocalUpdateCheck.h"
#include "Vantle/Update/ReleaseFeed.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"

#include <thread>
#include <utility>

namespace vantle {

namespace {

constexpr std::string_view preflightPassedMessage = "The signed local update passed without changing the installed app.";
constexpr std::string_view handoffAcceptedMessage = "The running app accepted the verified update handoff.";
// Counted in characters, not bytes; it bounds the explanation in a refused receipt.
constexpr std::size_t longestRefusal = 500;
// An artifact is the whole app bundle, zipped: far below this. It goes to its file as it arrives
// and is never held in memory.
constexpr std::size_t largestArtifactBytes = std::size_t{512} << 20;
// Used twice: as the download session's own timeout and as the timeout of the artifact request.
constexpr std::chrono::seconds downloadLimit{120};

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t characterCount(std::string_view text) {
    // "é" is the bytes C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so the result
    // is 1.
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++count;
    return count;
}

// Cuts only where a new character begins, so no UTF-8 sequence is split. For "aéb" and 2 wanted,
// "b" at index 3 is the first byte found with two characters already seen, and the result is the
// three bytes of "aé". Shorter text comes back whole.
std::string firstCharacters(std::string_view text, std::size_t wanted) {
    std::size_t seen = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) {
            if (seen == wanted) return std::string(text.substr(0, index));
            ++seen;
        }
    }
    return std::string(text);
}

// Built at the first download and then shared by later ones. It is separate from the version
// check's session because an artifact needs a far larger response limit and a longer wait.
HTTPSession& downloadSession() {
    static HTTPSession session([] {
        VantleHTTP::Configuration configuration = VantleHTTP::configuration();
        configuration.requestTimeout = downloadLimit;
        configuration.maximumResponseBytes = largestArtifactBytes;
        return configuration;
    }());
    return session;
}

// Works through a handle on the parent folder and removes the entry by its name. If the folder
// cannot be opened, nothing happens, which lets the failure paths call this without handling
// another error.
void removeDownload(const std::filesystem::path& download) noexcept {
    if (auto folder = FolderHandle::open(download.parent_path())) folder->removeTree(download.filename().string());
}

}  // namespace

// With these defaults an update never starts by itself: finishCheck() stops at isTenantBuild, and
// a direct installUpdate() stops at the unverifiable assist state until the shell replaces that
// port.
UpdateModel::Ports UpdateModel::Ports::ofRunningApp() {
    Ports ports;
    ports.releaseBaseURL = [] { return AppUpdater::releaseBaseURL(); };
    ports.fetchVersion = ReleaseFeed::sharedSession();
    ports.download = [](const HTTPRequest& request) { return downloadSession().perform(request); };
    // The thread is detached and nobody waits for it, so the work must own whatever it uses.
    ports.runInBackground = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    // An executor has to be installed before a check or install starts: without one the posted
    // work is dropped, together with the completion callback it carries.
    ports.runOnMain = [](std::function<void()> work) {
        if (auto executor = MainExecutor::installed()) executor->post(std::move(work));
    };
    ports.now = [] { return Clock::system().now(); };
    ports.recordCheck = [](BridgeDate, bool) {};
    ports.recordDecline = [](std::optional<UpdateDeclineReason>) {};
    ports.isTenantBuild = [] { return false; };
    ports.assistReadiness = [] { return AssistReadiness::unverifiable; };
    // Read once here for the temporary folder, whereas the hand-off and preflight ports ask for
    // the environment again at each call.
    const AppUpdater::Environment environment = AppUpdater::Environment::ofRunningApp();
    ports.temporaryFolder = environment.temporaryFolder;
    ports.failureReceipt = AppUpdater::failureReceiptPath();
    // The quit is posted with a 400 ms delay instead of being run in the callback, so the caller
    // of the hand-off can still discard the staged file and publish its status or return its
    // receipt.
    ports.handOff = [](const std::filesystem::path& archive, const ReleaseManifest& manifest) {
        return AppUpdater::installDownloadedZip(archive, manifest, AppUpdater::HandoffExit::terminateApp,
                                                AppUpdater::Environment::ofRunningApp(), [] {
                                                    // The shell's own quit when it set one; else the main loop ends the process.
                                                    if (auto executor = MainExecutor::installed())
                                                        executor->postAfter(std::chrono::milliseconds(400), [] { std::exit(0); });
                                                });
    };
    ports.preflight = [](const std::filesystem::path& archive, const std::string& version, const std::string& digest) {
        AppUpdater::preflightDownloadedZip(archive, version, digest, AppUpdater::Environment::ofRunningApp());
    };
    ports.releaseKey = [] { return ReleaseTrust::builtInKey(); };
    ports.currentVersion = [] { return UpdateModel::currentVersion(); };
    return ports;
}

UpdateModel::UpdateModel() : UpdateModel(Ports::ofRunningApp()) {}

UpdateModel::UpdateModel(Ports ports) : ports_(std::move(ports)) {}

std::string UpdateModel::currentVersion() {
    // Read once, at the first ask: an update replaces the bundle on disk while this process keeps
    // running the code it started with. A program that runs outside any bundle (a test binary)
    // has the version it was built as; a bundle without the value is "?".
    static const std::string version = [] {
        try {
            const std::filesystem::path bundle = Locations::mainBundlePath();
            if (!FileStatus::ofEntry(bundle / std::string(BundleLayout::infoPropertyList))) return std::string(VANTLE_VERSION_STRING);
            return AppUpdater::bundleVersion(bundle).value_or("?");
        } catch (const std::exception&) {
            // Catching here also settles the value: an exception leaving the initializer would
            // make the next call try again, perhaps after the bundle was replaced.
            return std::string(VANTLE_VERSION_STRING);
        }
    }();
    return version;
}

std::string UpdateModel::releaseBase() const { return ports_.releaseBaseURL ? ports_.releaseBaseURL() : std::string(); }

std::string UpdateModel::runningVersion() const { return ports_.currentVersion ? ports_.currentVersion() : currentVersion(); }

bool UpdateModel::isUpgrade(std::string_view from, std::string_view to) { return AppUpdater::isUpgrade(from, to); }

// Matches by prefix, so a failure message with any detail shrinks to one phrase. The prefixes have
// to stay in step with the status text constants; a reworded constant would fall through to the
// plain cut at the end.
std::optional<std::string> UpdateModel::compactTrayStatus(const std::optional<std::string>& message) {
    if (!message) return std::nullopt;
    const std::string& text = *message;
    if (text.starts_with("Downloading update")) return "Downloading update…";
    if (text.starts_with("Installing")) return "Installing update…";
    if (text.starts_with("Update rejected")) return "Update rejected";
    if (text.starts_with("Update failed")) return "Update failed";
    if (text.starts_with("Update not checked")) return "Update server unreachable";
    // The result is at most 32 characters including the ellipsis. "Vantle 1.2.3 did not start and
    // was rolled back; …" is longer, so its first 31 characters are kept and it reads "Vantle
    // 1.2.3 did not start and …".
    if (characterCount(text) <= 32) return text;
    return firstCharacters(text, 31) + "…";
}

std::optional<P256PublicKey> UpdateModel::releaseKey() const { return ports_.releaseKey ? ports_.releaseKey() : std::nullopt; }

void UpdateModel::check(std::function<void()> done) {
    const auto address = AppUpdater::versionURL(releaseBase());
    // Whether this check is the one the person asked for; the next one is not, unless asked again.
    const bool reportUnanswered = std::exchange(reportUnanswered_, false);
    // The person's request has been used up by this point, even though no message is set when
    // there is no address.
    if (!address) {
        // No release server: there is nowhere to look, and nothing changes.
        if (done) done();
        return;
    }
    // Everything the background work needs is copied here, on the main thread. The weak pointer
    // lets the model be destroyed while the request is still waiting.
    std::weak_ptr<UpdateModel> weak = weak_from_this();
    auto fetch = ports_.fetchVersion;
    auto timeout = ports_.checkTimeout;
    auto key = releaseKey();
    auto toMain = ports_.runOnMain;
    // The transport's own failures are silent: they come back as no answer at all.
    struct Answer {
        bool answered = false;
        std::optional<ReleaseManifest> manifest;
    };
    ports_.runInBackground([weak, fetch, timeout, key, toMain, reportUnanswered, url = *address, done = std::move(done)]() mutable {
        Answer answer;
        HTTPRequest request;
        request.url = url;
        request.timeout = timeout;
        HTTPResponse response;
        try {
            response = fetch(request);
            // Any other status counts as no answer, just like a thrown transport error: a 404 or
            // 503 leaves the known release and the stored manifest as they were.
            answer.answered = response.status == 200;
        } catch (const std::exception&) {
        }
        // The verifier gets a transport that only replays the response already received, so the
        // manifest it judges is the one answered here and no second request is sent.
        if (answer.answered) {
            // A 200 that is not a verified manifest for this platform clears what the menu shows.
            answer.manifest = ReleaseFeed::fetchVerified([&response](const HTTPRequest&) { return response; }, url, std::nullopt, key);
        }
        toMain([weak, reportUnanswered, answer = std::move(answer), done = std::move(done)]() mutable {
            auto self = weak.lock();
            // With the model gone there is no state to update, and `done` is not called either.
            if (!self) return;
            if (!answer.answered) {
                // A request that found nobody to answer it is not left to look done.
                if (reportUnanswered) self->setStatusMessage(std::string(unreachableText));
                if (done) done();
                return;
            }
            // Only the unreachable text is withdrawn by an answer; a failure or rollback message
            // stays until something else replaces it.
            if (self->statusMessage() == std::optional<std::string>(unreachableText)) self->setStatusMessage(std::nullopt);
            self->finishCheck(std::move(answer.manifest), std::move(done));
        });
    });
}

// Keeps `latest_` and `verifiedManifest_` in step: both are set from one manifest or both are
// cleared, so what the menu shows is what installUpdate() would fetch.
void UpdateModel::finishCheck(std::optional<ReleaseManifest> manifest, std::function<void()> done) {
    if (!manifest) {
        verifiedManifest_.reset();
        setLatest(std::nullopt);
        if (done) done();
        return;
    }
    const bool available = isUpgrade(runningVersion(), manifest->version);
    // Recorded before the rollback test, so a newer release that is then withheld still counts as
    // available in the peer facts.
    ports_.recordCheck(ports_.now(), available);
    // A release the supervisor rolled back is neither offered nor installed for a day (a newer
    // one is another version): reopened, the app would otherwise install it again at once.
    if (available && UpdateFailureReceipt::recentlyRolledBack(ports_.failureReceipt, ports_.now()) == manifest->version) {
        // Clearing the manifest as well as the shown release matters: installUpdate() needs it, so
        // a direct request cannot install the rolled-back version either.
        verifiedManifest_.reset();
        setLatest(std::nullopt);
        ports_.recordDecline(UpdateDeclineReason::previousAttemptFailed);
        setStatusMessage("Vantle " + manifest->version + std::string(rolledBackSuffix));
        if (done) done();
        return;
    }
    // Stored even when the release is not newer, which is why hasUpgrade() compares versions
    // again. It must also precede the installUpdate() call below, which reads it.
    verifiedManifest_ = *manifest;
    setLatest(AppRelease{manifest->version, manifest->url});
    if (!available) {
        ports_.recordDecline(std::nullopt);
        if (done) done();
        return;
    }
    // The first reason that applies is the one recorded. These tests bind automatic installs only:
    // a direct installUpdate() does not look at the last failed version or the tenant build, so a
    // person can retry.
    std::optional<UpdateDeclineReason> decline;
    if (isInstalling_) {
        decline = UpdateDeclineReason::alreadyInstalling;
    } else if (lastFailedVersion_ == manifest->version) {
        decline = UpdateDeclineReason::previousAttemptFailed;
    } else if (!ports_.isTenantBuild()) {
        decline = UpdateDeclineReason::notATenantBuild;
    }
    if (decline) {
        ports_.recordDecline(decline);
        if (done) done();
        return;
    }
    switch (ports_.assistReadiness()) {
    case AssistReadiness::ready:
        ports_.recordDecline(std::nullopt);
        // The callback moves into the install and runs when that ends, hence the return; the other
        // cases fall out of the switch and run it at once.
        installUpdate(std::move(done));
        return;
    case AssistReadiness::sessionOpen:
        ports_.recordDecline(UpdateDeclineReason::assistActive);
        setStatusMessage(std::string(waitingForAssistText));
        break;
    case AssistReadiness::unverifiable:
        ports_.recordDecline(UpdateDeclineReason::assistStateUnreadable);
        setStatusMessage(std::string(assistUnverifiableText));
        break;
    }
    if (done) done();
}

void UpdateModel::installUpdate(std::function<void()> done) {
    // A second attempt while one runs would race it for the same work and the same supervisor, and
    // one after an accepted hand-off would start a second supervisor while the app is quitting.
    if (!verifiedManifest_ || verifiedManifest_->url.empty() || isInstalling_ || handedOff_) {
        if (done) done();
        return;
    }
    // Asked again although finishCheck() may just have done so, because direct calls come here
    // without passing through it.
    switch (ports_.assistReadiness()) {
    case AssistReadiness::sessionOpen:
        setStatusMessage(std::string(waitingForAssistText));
        if (done) done();
        return;
    case AssistReadiness::unverifiable:
        setStatusMessage(std::string(assistUnverifiableText));
        if (done) done();
        return;
    case AssistReadiness::ready: break;
    }
    // A copy, since another check may replace or clear the stored manifest while the download
    // runs.
    const ReleaseManifest manifest = *verifiedManifest_;
    // Set before the background work starts, so a second call arriving during the download is
    // turned away by the guard above.
    setInstalling(true);
    setStatusMessage(std::string(downloadingText));

    std::weak_ptr<UpdateModel> weak = weak_from_this();
    auto download = ports_.download;
    auto toMain = ports_.runOnMain;
    const std::filesystem::path temporary = ports_.temporaryFolder;
    ports_.runInBackground([weak, download, toMain, temporary, manifest, done = std::move(done)]() mutable {
        std::optional<AppUpdater::NetworkDownload> file;
        std::exception_ptr failure;
        try {
            HTTPRequest request;
            request.url = manifest.url;
            request.timeout = downloadLimit;
            // The status is not looked at: the digest decides whether the bytes are the release.
            file = AppUpdater::downloadNetworkArtifact(download, std::move(request), temporary);
        } catch (...) {
            // Carried to the main thread as a pointer, so that failAttempt() can describe and
            // record the original exception there.
            failure = std::current_exception();
        }
        toMain([weak, manifest, file, failure, done = std::move(done)]() mutable {
            auto self = weak.lock();
            if (!self) {
                // No finishDownload() will run to take over the file, so it is removed here.
                if (file) removeDownload(file->file);
                return;
            }
            self->finishDownload(manifest, file, failure, std::move(done));
        });
    });
}

void UpdateModel::finishDownload(const ReleaseManifest& manifest, std::optional<AppUpdater::NetworkDownload> download,
                                 std::exception_ptr failure, std::function<void()> done) {
    // Clears the installing flag before the callback, so `done` already sees an idle model and may
    // start another attempt. Each exit below goes through it exactly once.
    const auto finish = [&] {
        setInstalling(false);
        if (done) done();
    };
    // There is no file to remove on this path.
    if (failure || !download) {
        failAttempt(manifest, failure, false);
        return finish();
    }
    // The digest of the bytes as they arrived settles a wrong artifact before it is staged; the
    // staged file is still checked by itself below.
    if (download->sha256 != manifest.sha256) {
        removeDownload(download->file);
        failAttempt(manifest, nullptr, true);
        return finish();
    }
    AppUpdater::StagedNetworkArtifact staged;
    try {
        // Until staging succeeds the downloaded file is this function's to remove; afterwards the
        // cleanup goes through `staged` instead.
        staged = AppUpdater::stageNetworkDownload(download->file, ports_.temporaryFolder);
    } catch (...) {
        removeDownload(download->file);
        failAttempt(manifest, std::current_exception(), false);
        return finish();
    }
    try {
        AppUpdater::verifyArtifactDigest(staged.zip, manifest.sha256);
    } catch (...) {
        staged.discard();
        failAttempt(manifest, std::current_exception(), true);
        return finish();
    }
    try {
        (void)ports_.handOff(staged.zip, manifest);
    } catch (...) {
        // A refused hand-off counts as an ordinary failure, not an integrity one, so the status
        // line carries its description.
        staged.discard();
        failAttempt(manifest, std::current_exception(), false);
        return finish();
    }
    // Nothing here sets this back to false. It keeps installUpdate() closed after the installing
    // flag is cleared below, while the app waits to quit.
    handedOff_ = true;
    setStatusMessage(std::string(installingText));
    // The staged archive is discarded as soon as the hand-off returns, so the hand-off must not
    // leave work behind that still needs it.
    staged.discard();
    finish();
}

void UpdateModel::failAttempt(const ReleaseManifest& manifest, std::exception_ptr failure, bool integrity) {
    // Blocks automatic retries of this one version while the app runs: after 1.4.0 fails, a later
    // check declines 1.4.0 but may still install 1.4.1. A new failure replaces the remembered
    // version.
    lastFailedVersion_ = manifest.version;
    // A digest mismatch found by comparison has no exception, so one is made here to give the
    // receipt a cause.
    if (!failure) failure = std::make_exception_ptr(UpdateError(UpdateError::Case::artifactIntegrityRejected));
    // An integrity failure shows a fixed text; its cause goes only into the failure receipt.
    setStatusMessage(integrity ? std::string(integrityRejectedText) : std::string(failedPrefix) + describe(failure));
    AppUpdater::recordFailure(failure, manifest.version, ports_.now(), ports_.failureReceipt);
}

// Runs on the caller's thread and leaves the published state alone: a refusal changes neither the
// status line nor the last failed version. The steps go from cheap to costly, and both modes pass
// the same validation and preflight, so an install is handed off only after everything a preflight
// would have tested.
LocalPrivateUpdateReceipt UpdateModel::handleLocalPrivateUpdate(const LocalPrivateUpdateRequest& request) {
    using Result = LocalPrivateUpdateReceipt::Result;
    try {
        request.validate();
        const ReleaseManifest manifest = AppUpdater::validateLocalUpdate(request.artifactPath, request.manifestPath, runningVersion(),
                                                                         releaseKey(), AppUpdater::downloadURL(releaseBase()));
        ports_.preflight(request.artifactPath, manifest.version, manifest.sha256);
        if (request.mode == LocalPrivateUpdateRequest::Mode::preflight)
            return LocalPrivateUpdateReceipt(request.requestId, request.mode, Result::preflightPassed, manifest.version, manifest.sha256,
                                             preflightPassedMessage);
        (void)ports_.handOff(request.artifactPath, manifest);
        return LocalPrivateUpdateReceipt(request.requestId, request.mode, Result::handoffAccepted, manifest.version, manifest.sha256,
                                         handoffAcceptedMessage);
    } catch (...) {
        // Carries no version or digest, whichever step refused, because the manifest may not have
        // been verified. A description of 600 characters is cut to its first 500.
        return LocalPrivateUpdateReceipt(request.requestId, request.mode, Result::refused, std::nullopt, std::nullopt,
                                         firstCharacters(describe(std::current_exception()), longestRefusal));
    }
}

void UpdateModel::setStatusMessage(std::optional<std::string> message) {
    // An unchanged value returns early in this and the other setters, so the observer hears of
    // real changes only. The field is assigned before publishing because the observer reads it
    // back through the accessors.
    if (statusMessage_ == message) return;
    statusMessage_ = std::move(message);
    publish();
}

// False without a known release, and also for a stored one that is not newer than the running
// version.
bool UpdateModel::hasUpgrade() const { return latest_ && isUpgrade(runningVersion(), latest_->version); }

void UpdateModel::setLatest(std::optional<AppRelease> release) {
    if (latest_ == release) return;
    latest_ = std::move(release);
    publish();
}

void UpdateModel::setInstalling(bool installing) {
    if (isInstalling_ == installing) return;
    isInstalling_ = installing;
    publish();
}

void UpdateModel::publish() const {
    if (observer_) observer_();
}

}  // namespace vantle
