/*
 * Asks uname for the node name and copies it into a string.
 */
#include "VantlePlatform/Net/HostName.h"

#include <sys/utsname.h>

namespace vantle::HostName {

std::string nodeName() {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return std::string(names.nodename);
}

}  // namespace vantle::HostName
