#pragma once

// The end of the assist grants this computer gave to peers, on the helped computer's running app:
// at start-up (resume) the grants that expired while the app was closed, and every 30 s (sweep)
// those that expired since. A grant has expired once now is not earlier than its expiresAt.
//
// An expired grant is ended in this order: its tunnel in this process stops (sweep only; the
// tunnel daemon keeps its own table), its admitted SSH key line goes, then its record in
// grants.json, and the activity says "Assist access for <name> expired; the SSH key was removed"
// (resume) or "… ended; …" (sweep). The record never goes before its key: when the key line
// cannot be removed, the expired grant stays in grants.json (it admits no tunnel, being expired)
// so that the next sweep tries the key again, and instead of the removal line the error message
// names the requester and the reason. A failure to delete the record itself is met again by the
// next sweep.
//
// After a resume the live grants are reloaded, and the tunnel daemon's service is made sure of
// when there is a live grant or its unit file is already installed. After a sweep that met an
// expired grant, the live grants are reloaded and the service made sure of. An unreadable or
// undecodable grants.json ends either without a word (a resume does not even reload).
//
// A desktop notification needs no permission on this system, so nothing is asked of the person
// here. Every file, lock and service call runs through the background runner (no lock is held
// across a wait) and resumes on the main thread; a sweep that is gone receives nothing.

#include "Vantle/Intake/DeskHost.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class AssistGrantSweep : public std::enable_shared_from_this<AssistGrantSweep> {
public:
    struct Ports {
        // A plain folder of grants.json and the admitted keys in a test; the protected one when absent.
        std::optional<std::filesystem::path> assistDirectory;
        // Stops a grant's tunnel in this process; the shared tunnel table's when absent.
        std::function<void(const std::string& grantId)> stopTunnel;
        // Whether the tunnel daemon's unit file is installed (looked at without following a link);
        // AssistLaunchAgent's unit path when absent.
        std::function<bool()> daemonInstalled;
        // Makes sure the tunnel daemon runs; AssistLaunchAgent::ensureLoaded when absent. Its
        // result and failures are not this sweep's news.
        std::function<bool()> ensureDaemon;
        // Reloads the live grants into the assist desk, on the main thread.
        std::function<void()> grantsChanged;
        // Whether the model holds a live grant after that reload.
        std::function<bool()> hasLiveGrants;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
    };

    AssistGrantSweep(DeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    // Start-up: ends the grants that expired meanwhile, reloads the live ones and keeps the
    // daemon's service up when it has reason to. `done` runs on the main thread. Never fails.
    void resume(std::function<void()> done);
    // Every 30 s: ends the grants that expired. `done` runs on the main thread. Never fails.
    void sweep(std::function<void()> done);

    // The error of a grant whose key line could not be removed.
    static std::string keyRemovalFailure(const std::string& requesterName, const std::string& reason);

private:
    struct Ended {
        bool readable = false;  // grants.json was absent, or read and decoded
        bool fileExists = false;
        bool anyExpired = false;
        std::vector<std::string> announcements;
        std::vector<std::string> failures;
    };
    enum class Occasion { resume, sweep };

    void run(Occasion occasion, std::function<void()> done);
    void finish(Occasion occasion, Ended ended, std::function<void()> done);
    template <class Result>
    void offMain(std::function<Result()> work, std::function<void(AssistGrantSweep&, Result)> then);

    DeskHost& host_;
    Ports ports_;
};

}  // namespace vantle
