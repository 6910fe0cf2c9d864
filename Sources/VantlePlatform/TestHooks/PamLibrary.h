#pragma once

// The calls of Linux-PAM that the device-owner check and its errors make, reached through the
// system's libpam.so.0 opened on the first call rather than linked: only a run that asks the
// person for their password (or words one of PAM's refusals) pays for libpam and the libraries it
// brings (libaudit, libcap-ng); a lane that reads a value never maps them. The library is opened
// by its name from the system's library folders, as the dynamic loader would have found it at
// start (a program that holds the protected group runs in secure-execution mode, where no
// environment variable can change that search), as sd-bus is (SystemdBus.h).

#include <security/pam_appl.h>

namespace vantle::PamLibrary {

struct Calls {
    decltype(&::pam_start_confdir) startConfdir = nullptr;
    decltype(&::pam_authenticate) authenticate = nullptr;
    decltype(&::pam_acct_mgmt) accountManagement = nullptr;
    decltype(&::pam_end) end = nullptr;
    decltype(&::pam_get_item) getItem = nullptr;
    decltype(&::pam_strerror) strerror = nullptr;
};

// The library's calls, or nothing when it cannot be opened with every one of them. Opened on the
// first call and never closed: the modules a transaction loads belong to it.
const Calls* calls() noexcept;

}  // namespace vantle::PamLibrary
