/*
 * Tries a fixed list of paths in order and returns the first regular file.
 */
#include "VantlePlatform/Process/SftpServerLocation.h"

#include <filesystem>
#include <system_error>

namespace vantle::SftpServerLocation {

std::optional<std::string> find() {
    for (const char* candidate :
         {"/usr/libexec/sftp-server", "/usr/lib/openssh/sftp-server", "/usr/libexec/openssh/sftp-server", "/usr/lib/ssh/sftp-server"}) {
        // With an error code, a path that cannot be examined is passed over instead of throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return std::string(candidate);
    }
    return std::nullopt;
}

}  // namespace vantle::SftpServerLocation
