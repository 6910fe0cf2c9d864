#pragma once

// Four one-call services of the desktop's message buses: a desktop notification on this user's
// session bus (org.freedesktop.Notifications), the address of the session's accessibility bus
// (org.a11y.Bus), logind's inhibitor lock on the system bus
// (org.freedesktop.login1.Manager.Inhibit), whose descriptor holds the lock until it is closed,
// and polkit's authorization check of this process (org.freedesktop.PolicyKit1.Authority), with
// this process's own authentication agent kept on a connection of its own.
// Both buses are found as BusSockets finds them; each call opens its own connection and closes it.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantle {

namespace DesktopNotifications {

// Shows a notification with the title, the body and the sound-naming hint of a new message
// ("sound-name" "message-new-instant"), no actions and the server's default time-out. A non-zero
// `replacesId` replaces that earlier notification of this process. The notification's id, or
// nothing when no notification service answers. Never throws. `body` is plain text (it may quote a
// peer's chosen name): it is sent as bodyMarkup(body), so the server shows its characters.
std::optional<std::uint32_t> notify(const std::string& title, const std::string& body, std::uint32_t replacesId = 0) noexcept;

// A notification body takes a small markup (<b>, <i>, <a href>, <img>): the text with &, < and >
// written as entities, so that none of it is taken for a tag or an entity.
std::string bodyMarkup(std::string_view text);

}  // namespace DesktopNotifications

namespace AccessibilityBus {

// The address of the session's accessibility bus, asked of its launcher on this user's session
// bus (org.a11y.Bus GetAddress) over a connection of its own, closed before the answer returns;
// nothing when no launcher answers within `limit` or the answer is not one local socket
// (isLocalSocketAddress). Any program of the person may answer in the launcher's place, so the
// address is taken for a bus that program may read, never for one we trust. Nothing, without
// asking, on a thread that holds a group other than its real one (ProtectedGroup::Scope). Never
// throws.
std::optional<std::string> address(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) noexcept;

// Whether `address` names one local socket: "unix:path=/..." or "unix:abstract=...", with at most a
// guid beside it, every value of D-Bus's plain characters or %-escapes. Any other transport is
// refused, "unixexec:" (libdbus runs the program it names) and TCP among them.
bool isLocalSocketAddress(std::string_view address) noexcept;

}  // namespace AccessibilityBus

namespace LogindInhibitor {

// Takes an inhibitor lock: `what` ("idle", "sleep", ...), `who`, `why`, `mode` ("block" or
// "delay"). The descriptor holds the lock until it is closed; on failure the call's negative
// errno (-ENOENT, -ECONNREFUSED, -EACCES, ...). Never throws.
std::variant<FileDescriptor, int> inhibit(const std::string& what, const std::string& who, const std::string& why,
                                          const std::string& mode) noexcept;

}  // namespace LogindInhibitor

namespace PolkitAuthority {

// polkit asks an authentication agent registered for one process before the session's, and lets
// any process of a user register one for any process of that user. So each process of ours that
// may ask the device-owner check holds that slot itself: on one system bus connection kept for
// the process's life, it registers an agent of its own for its own process (subject unix-process,
// its pid and start time) with polkit's option `fallback`, which polkit passes over whenever the
// process's session has an agent. polkit keeps one agent per subject and removes it only for the
// bus name that registered it, so no other program can take the slot while this one lives, and a
// registration that finds the slot taken learns that another program holds it.
//
// Our agent answers every request polkit puts to it at once as dismissed, and counts it: polkit
// reached it only because the session has no agent of its own.
enum class Slot {
    held,            // our agent is registered for this process
    takenByAnother,  // polkit answered that an agent already exists for this process
    busUnreachable,  // no connection to the system bus (refused, or the bus's limits reached)
    busNotRunning,   // no system bus: no socket at its place, or nobody listening on it
    unavailable,     // polkit is not on the bus or refused the registration for another reason
};

// Registers the agent on the first call and gives the slot's state; a later call gives the same
// state, registering again after any answer but held and once the kept connection has ended
// (polkit then dropped our agent, and a second registration finds the slot taken if another
// program took it meanwhile). checkThisProcess also registers again when another polkit owns its
// name than the one that took the registration (it started again and forgot every agent). A
// registration made again first ends the earlier one of ours and waits until the bus has dropped
// its name, so that polkit's "already exists" always means another program's agent; one that
// fails after polkit took it is taken back. Never throws.
Slot holdAgentSlot() noexcept;

// The entry of the app and of every lane run, before it reads any request: holdAgentSlot(). The
// test build registers here only on a system bus the test named (TestHooks::systemBusSocketOverride)
// and never while scripted device authentication is in force, so that no test run reaches the
// machine's own bus unless its test asks the device owner; elsewhere the first check registers.
void holdAgentSlotAtStart() noexcept;

enum class Answer {
    authorized,      // the session's authentication agent authenticated the person
    dismissed,       // the person dismissed the desktop agent's dialog
    notAuthorized,   // not authorized, with no agent's dismissal: a rule that says no, an agent that failed or ended
    noAgent,         // no authentication agent of the desktop serves this process: polkit said so, or it reached our own slot
    slotTaken,       // another program holds this process's agent slot: nothing was asked
    busUnreachable,  // the system bus refused or dropped the connection: nothing was asked
    busNotRunning,   // no system bus runs: nothing was asked
    unavailable,     // no polkit on the system bus, or it refused the question (an action it does not know)
    incomplete,      // no answer within the wait
    withdrawn,       // the check was withdrawn (Withdrawal) before an answer came
};

// A way to withdraw a check while it waits, from any thread: the step it was asked for was
// cancelled or ended. polkit is told over the check's own connection (CancelCheckAuthorization
// with the check's cancellation id) and tells the agent to stop asking.
class Withdrawal {
public:
    Withdrawal();
    ~Withdrawal();
    Withdrawal(const Withdrawal&) = delete;
    Withdrawal& operator=(const Withdrawal&) = delete;
    void withdraw() noexcept;
    bool withdrawn() const noexcept { return withdrawn_.load(); }
    // Readable once withdrawn; -1 when none could be made (the check then looks at the flag).
    int descriptor() const noexcept { return descriptor_; }

private:
    std::atomic<bool> withdrawn_{false};
    int descriptor_ = -1;
};

// Asks polkit whether this process (subject unix-process: its pid, its start time and its real
// uid) may take `actionId`, allowing user interaction, with no details (polkit takes details only
// from root's callers) and waiting up to `waitMicroseconds` for the person. The slot is held
// first (holdAgentSlot); a slot that is not ours asks nothing. Checks of one process are asked
// one at a time, so that a request our agent answered belongs to the check that waits. Never
// throws.
// With `withdrawal`, a check withdrawn before it is asked asks nothing; one withdrawn while it
// waits is cancelled at polkit; both are Answer::withdrawn.
Answer checkThisProcess(const std::string& actionId, std::uint64_t waitMicroseconds, Withdrawal* withdrawal = nullptr) noexcept;

// Whether logind puts this process in a login session, read from its cgroup as logind reads it
// (after the slices, a `session-<id>.scope`; a unit of the user's manager is in none); nothing
// when it cannot tell. Only a sentence depends on it: polkit decides the session itself.
std::optional<bool> thisProcessIsInALoginSession() noexcept;

}  // namespace PolkitAuthority

}  // namespace vantle
