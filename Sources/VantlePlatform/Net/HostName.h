#pragma once

// This machine's host name as the kernel reports it (the node name of uname), which the group
// lanes write as the label of this machine's device row.

#include <string>

namespace vantle::HostName {

// The node name; empty when the kernel reports none or the call fails.
std::string nodeName();

}  // namespace vantle::HostName
