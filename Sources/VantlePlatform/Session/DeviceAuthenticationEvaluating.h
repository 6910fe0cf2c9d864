#pragma once

// The one way every part of the system asks the person at the computer to prove they own it
// before a sensitive step. Holders keep it by this interface, so a test or a lane that already
// authenticated the person can stand in another one. Each call is independent and shows a fresh
// prompt; nothing is cached.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class DeviceAuthenticationEvaluating {
public:
    virtual ~DeviceAuthenticationEvaluating() = default;
    // Returns when the person authenticated; throws otherwise. The reason is shown to the person
    // (one sentence without its closing full stop). It blocks until the person answers, so callers
    // run it off the main thread.
    // A step that goes while it waits withdraws it (DeviceOwnerStep, which the asking thread
    // names): it then ends as cancelled.
    virtual void evaluateDeviceOwner(const std::string& reason) = 0;
};

// The check's refusals that tell the person what to do. A holder that words its other failures in
// its own context ("failed or was cancelled") keeps these as they are: the person cannot act on
// a failure whose cause was dropped.
namespace DeviceOwnerRefusal {

inline constexpr const char* slotTaken =
    "Another program has put itself in place of your desktop's authentication for Vantle: close the programs you did not start "
    "yourself and try again";
inline constexpr const char* noAgentAnymore =
    "No authentication agent of your desktop answers, though one has answered for you before: log in to your desktop again (or "
    "start its polkit authentication agent) and try again";
// The same for a step started from a terminal (a process in no login session): polkit asked the
// session logind takes as the user's display, which may be another login than the one in use.
inline constexpr const char* noAgentOutsideSession =
    "No authentication agent answers in the session your computer takes as your display, though one has answered for you "
    "before. A step started from a terminal is confirmed there, in the first of your desktop logins: log out of your other "
    "logins (or start that session's polkit authentication agent) and try again";
// The same for a lane in a login session, which is its terminal's: a remote or text login has no
// agent, and the desktop's agent asks only for steps run from a terminal of the desktop.
inline constexpr const char* noAgentInTerminalSession =
    "No authentication agent answers in the login session of the terminal this step was started from, though one has "
    "answered for you before. Run the step from a terminal of your desktop session; if you did, log in to your desktop again "
    "(or start its polkit authentication agent) and try again";
inline constexpr const char* systemBusUnreachable =
    "Vantle cannot reach the system bus to ask your desktop's authentication; programs you run may have taken all its "
    "connections: close the programs you did not start yourself and try again";
inline constexpr const char* systemBusNotRunning =
    "Vantle cannot ask your desktop's authentication: the system bus is not running, and Vantle's checks need it with polkit on "
    "it. Start the system's D-Bus service (or ask this computer's administrator to) and try again";
inline constexpr const char* polkitUnavailable =
    "Device authentication is unavailable: polkit on the system bus did not take Vantle's check (it is not running, or this "
    "install's polkit action is missing). Start the polkit service or install Vantle again, and try again";

// The error's sentence when it is one of the above; nothing otherwise.
inline std::optional<std::string> toKeep(const std::exception& error) {
    const std::string_view said = error.what();
    for (const char* kept : {slotTaken, noAgentAnymore, noAgentOutsideSession, noAgentInTerminalSession, systemBusUnreachable,
                             systemBusNotRunning, polkitUnavailable})
        if (said == kept) return std::string(said);
    return std::nullopt;
}

}  // namespace DeviceOwnerRefusal

}  // namespace vantle
