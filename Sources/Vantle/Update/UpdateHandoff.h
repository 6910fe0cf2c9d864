#pragma once

// The hand-off of a verified release archive to the update supervisor: prepare it (the checks of
// AppUpdater), bind the launch-health request to it, start the supervisor and wait for its ready
// byte. From then on the work folder is the supervisor's, and it waits for this process to end.

#include "Vantle/Update/AppUpdater.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantle::AppUpdater {

enum class HandoffExit {
    // The running app ends itself 0.4 s after the hand-off (the menu and the local update).
    terminateApp,
    // Nothing is scheduled: the caller ends its own process (the background lane).
    callerExits,
};

// "upd_" and 32 lower-case hex digits.
std::string freshTransactionId();

// Prepares the archive against the verified manifest's version and digest, leaves the privileged
// install step its own copies of the archive and the signed manifest, starts the supervisor from
// the running bundle's own executable (the installed app run a second time) and answers the
// transaction id; with terminateApp, `scheduleTermination` is then asked to end the app 0.4 s
// later. A failure after preparation removes the work folder and passes the error on; the
// installed app is never touched here.
std::string installDownloadedZip(const std::filesystem::path& archive, const ReleaseManifest& manifest, HandoffExit exit,
                                 const Environment& environment, const std::function<void()>& scheduleTermination);

}  // namespace vantle::AppUpdater
