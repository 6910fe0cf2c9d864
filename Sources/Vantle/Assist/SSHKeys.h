#pragma once

// The person's own SSH public key, which an access request hands the peer so that the peer's
// assist server admits it. Only the usual key files of ~/.ssh are tried, in the order ssh-keygen's
// defaults suggest. Each is read as this user with the process's ordinary rights (never the
// protected group's), without following a link and with a size limit, so a link or a huge file
// planted in ~/.ssh can neither steer the read elsewhere nor stall it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::SSHKeys {

inline constexpr std::string_view noKeyMessage = "No SSH public key found. Create one with `ssh-keygen -t ed25519` first.";
// Far above any public key line (an RSA key of 16384 bits fits in 3 KiB).
inline constexpr std::size_t maximumKeyFileBytes = 64 * 1024;

// The first of ~/.ssh/id_ed25519.pub, id_rsa.pub and id_ecdsa.pub that holds UTF-8 text which is
// not empty once white space is trimmed from both ends; that trimmed text. A file that is missing,
// unreadable, a link, too large or not UTF-8 is skipped. Nothing when none qualifies or the user
// has no home.
std::optional<std::string> operatorPublicKey();
// The same in the ".ssh" folder of `home`.
std::optional<std::string> operatorPublicKey(const std::filesystem::path& home);

}  // namespace vantle::SSHKeys
