#pragma once

// The rendezvous connector this computer's tunnels dial out to: its host name is a setting of the
// installed copy (`install-bundle --assist-rendezvous-host`, `make install
// ASSIST_RENDEZVOUS_HOST=…`, read through InstallSettings::assistRendezvousHost) with no built-in
// value, since an approval hands the requester that host and this computer's tunnel then dials it.
// Nothing in the person's home names it: a program of theirs could otherwise send the next
// approval's tunnel to a connector of its own. Its SSH user is fixed.

#include <optional>
#include <string>
#include <string_view>

namespace vantle::AssistRendezvousHost {

inline constexpr std::string_view connectorUser = "vt-assist-connector";
// What an approval says when there is no setting.
inline constexpr std::string_view missingMessage =
    "No rendezvous connector host is set on this computer. Install Vantle again with the connector's host name to set "
    "it: sudo make install ASSIST_RENDEZVOUS_HOST=<host>, then approve again.";

// A host name or IPv4 address of letters, digits, "." and "-", not beginning with "-", at most
// 253 characters: the only hosts a grant may carry, since ssh receives it as an argument.
bool isAcceptable(std::string_view host) noexcept;

// The install's setting when it is acceptable; nothing when absent, refused or not acceptable.
std::optional<std::string> configured();
// Why configured() gives nothing: missingMessage, or why the setting is not used and how to set
// it. Empty when there is a host.
std::string unavailableSentence();

}  // namespace vantle::AssistRendezvousHost
