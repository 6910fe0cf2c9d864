#pragma once

// The entry of vt-custody-broker: it serves only the installed app that started it, one request
// per run, and reports failure only by its exit status (78), never with output.

#include "VantlePlatform/Base/Error.h"

#include <optional>
#include <string>

namespace vantle {

enum class BrokerEntryErrorCase { wrongPath, untrustedParent, interactionControlFailed };

// Never printed: the exit status is the broker's only report.
class BrokerEntryError : public CaseError<BrokerEntryErrorCase> {
public:
    explicit BrokerEntryError(Case c);
};

namespace BrokerEntry {

inline constexpr int successStatus = 0;
inline constexpr int failureStatus = 78;

// The installed bundle's broker and main executable.
std::string installedBrokerPath();
std::string installedMainPath();

// The broker's own executable, symbolic links resolved; nothing when it cannot be read.
std::optional<std::string> brokerExecutablePath();

// The launch check: the broker runs from the installed path; its parent (pid 2 or more, the same
// user, its ids read while it stayed the parent) runs the installed main executable, which passes
// the running-code check of the bundle's code identity, and is still the parent after the checks.
// A parent that holds the protected group (the installed setgid app) hides its executable; its
// ids as the kernel keeps them stand in for it, and the installed main executable is still
// checked on disk. Throws BrokerEntryError.
void verifyBrokerLaunch();

// Removes environment variables from the first one on until the environment is empty or the first
// entry has an empty name (or cannot be removed).
void scrubEnvironment() noexcept;

// The whole run; returns the exit status. Once the launch is checked and the environment gone,
// the broker confines itself (the custody broker's sandbox profile) before it reads a byte of
// its caller's; when it cannot, it fails.
int run() noexcept;

}  // namespace BrokerEntry

}  // namespace vantle
