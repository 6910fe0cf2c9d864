#pragma once

// Whether the person has an SSH public key in the usual places of ~/.ssh. An access request
// carries the requester's public key so that the granting machine can let it in; an invite that
// asks for access checks it is there before anything is recorded, though the request itself is
// built later, when the invitee's join is collected.

#include <optional>
#include <string>

namespace vantle::OperatorSSHPublicKey {

// The public key line of the first of id_ed25519.pub, id_ecdsa.pub and id_rsa.pub in ~/.ssh that
// is a regular file (no link followed) with a key line in it; nothing when none is. Never throws.
std::optional<std::string> find();

}  // namespace vantle::OperatorSSHPublicKey
