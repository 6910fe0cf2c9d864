#pragma once

// Desktop notifications about assist that need the person's attention: a peer's session has
// opened here, or live grants cannot be served because the rendezvous connector refuses their
// peers. Each identifier (a fresh one per session, one per defect fingerprint) is mapped to the
// notification it last posted in this process, so a defect announced again replaces its earlier
// notification. Nothing is reported when no notification service answers.

#include <string>
#include <string_view>

namespace vantle::AssistSessionNotifier {

inline constexpr std::string_view sessionOpenedTitle = "Vantle session opened";
inline constexpr std::string_view unservedGrantsTitle = "Assisted access is down for granted peers";

// "<requesterName> connected to this computer.", under a fresh identifier.
void notifySessionOpened(const std::string& requesterName);
// The caller's body under "vantle-assist-unserved-<fingerprint>".
void notifyUnservedAssistGrants(const std::string& fingerprint, const std::string& body);

// The body of the session-opened notification.
std::string sessionOpenedBody(const std::string& requesterName);

}  // namespace vantle::AssistSessionNotifier
