#pragma once

// One IMAP login over TLS, made in this process by the HTTP library's libcurl (HTTPFacility.h):
// a check that a mailbox's password logs in, with no program started for it, so the password
// never leaves the process.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <chrono>
#include <string_view>

namespace vantle::IMAPLogin {

enum class Outcome { loggedIn, refused, unreachable };

inline constexpr std::chrono::milliseconds connectTimeout{10000};
inline constexpr std::chrono::milliseconds timeLimit{20000};

// Opens one IMAPS connection to `host` on port 993, checks its certificate and name against the
// system's trust anchors, logs in as `user` with `password`, says NOOP and closes; the connection
// is never kept for another login. Blocks for at most connectTimeout to connect and timeLimit in
// all: call it off the main thread. No configuration of the user's is read (no .netrc, no proxy
// from the environment), and nothing of the exchange is logged. `refused` when the server denied
// the login, or without connecting when the user or password holds a control character (no
// login could be meant by it); `unreachable` for everything else that ends without a login: no
// connection, a failed certificate check, a time limit, a host that is no host name, or the HTTP
// library not loading. The zero-terminated copy of the password handed to libcurl is wiped after
// the login.
Outcome attempt(std::string_view host, std::string_view user, const SecretBytes& password);

}  // namespace vantle::IMAPLogin
