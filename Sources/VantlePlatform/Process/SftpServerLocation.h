#pragma once

// Where this system keeps OpenSSH's sftp-server program. The assist server runs the first that
// is present, and its supervisor expects that same program in the server's start-up receipt, so
// both ask here.

#include <optional>
#include <string>

namespace vantle::SftpServerLocation {

// The first of the usual places that holds a regular file: /usr/libexec/sftp-server,
// /usr/lib/openssh/sftp-server (Debian), /usr/libexec/openssh/sftp-server, /usr/lib/ssh/sftp-server.
std::optional<std::string> find();

}  // namespace vantle::SftpServerLocation
