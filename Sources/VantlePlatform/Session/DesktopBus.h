#pragma once

// Three one-call services of the desktop's message buses: a desktop notification on this user's
// session bus (org.freedesktop.Notifications), logind's inhibitor lock on the system bus
// (org.freedesktop.login1.Manager.Inhibit), whose descriptor holds the lock until it is closed,
// and polkit's authorization check of this process (org.freedesktop.PolicyKit1.Authority).
// Both buses are found as BusSockets finds them; each call opens its own connection and closes it.

#include "VantlePlatform/Files/FileDescriptor.h"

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

namespace LogindInhibitor {

// Takes an inhibitor lock: `what` ("idle", "sleep", ...), `who`, `why`, `mode` ("block" or
// "delay"). The descriptor holds the lock until it is closed; on failure the call's negative
// errno (-ENOENT, -ECONNREFUSED, -EACCES, ...). Never throws.
std::variant<FileDescriptor, int> inhibit(const std::string& what, const std::string& who, const std::string& why,
                                          const std::string& mode) noexcept;

}  // namespace LogindInhibitor

namespace PolkitAuthority {

enum class Answer {
    authorized,     // the session's authentication agent authenticated the person
    dismissed,      // the person dismissed the agent's dialog
    notAuthorized,  // the authentication failed, or the system's rules refuse the action outright
    noAgent,        // the action asks for authentication and no authentication agent serves this process
    unreachable,    // no polkit on the system bus, or it refused the question (an action it does not know)
    incomplete,     // no answer within the wait
};

// Asks polkit whether this process (subject unix-process: its pid, its start time and its real
// uid) may take `actionId`, allowing user interaction, with no details (polkit takes details only
// from root's callers) and waiting up to `waitMicroseconds` for the person. Never throws.
Answer checkThisProcess(const std::string& actionId, std::uint64_t waitMicroseconds) noexcept;

}  // namespace PolkitAuthority

}  // namespace vantle
