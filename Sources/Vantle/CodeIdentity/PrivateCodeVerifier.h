#pragma once

// Decides whether code is one of the bundle's own executables, signed as the private
// code-signing policy demands: a running process, an app bundle on disk, and the active signing
// leaf itself. The trust always comes from this program's own bundle resources.

#include "Vantle/CodeIdentity/PrivateCodeSigningPolicy.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::PrivateCodeVerifier {

using Clock = std::chrono::system_clock;

// Throws PrivateCodeSigningPolicyError: invalidCode with the check name, invalidRequirement, or
// the policy's own error. `recorded`, the kernel's record of the process's ids, lets a process
// that holds the protected group (and so hides its executable) pass on the executable at
// expectedExecutable (CodeSignatureCheck::verifyRunningProcess).
void verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName,
                          const PrivateCodeSigningPolicy& policy, Clock::time_point now,
                          std::optional<RecordedProcessIds> recorded = std::nullopt);
void verifyInstallableApp(const std::string& app, const PrivateCodeSigningPolicy& policy, Clock::time_point now);

// The process that started this one, `parent`, runs the bundle's main executable at
// expectedExecutable, signed under `policy`. Its ids are read while it is still this process's
// parent and stand in for an executable the kernel hides from this user
// (AppParentCheck::recordedIdsOf). False when it is not the parent, before or after the checks,
// or its ids are not this user's; throws as verifyRunningProcess.
bool verifyParentProcess(pid_t parent, const std::string& expectedExecutable, const PrivateCodeSigningPolicy& policy);
// The path the kernel shows of the process's executable, or the installed app's main executable
// when it hides it.
std::string shownExecutableOrInstalledApp(pid_t pid);

// The certificate of the active leaf, read from the bundle resources, must match the leaf's
// pins and be trusted for code signing under the pinned root. Throws the policy's own error
// for an unusable policy, else PrivateLegacyBootstrapError (invalidPolicy, untrustedSigningLeaf).
void verifyActiveLeafCodeSigningTrust(const PrivateCodeSigningPolicy& policy);
void verifyActiveLeafCodeSigningTrust(const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder,
                                      Clock::time_point now);

// The checks above, with trust read from the given resource folder instead of this program's.
void verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName,
                          const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder, Clock::time_point now,
                          std::optional<RecordedProcessIds> recorded = std::nullopt);
void verifyInstallableApp(const std::string& app, const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder,
                          Clock::time_point now);

}  // namespace vantle::PrivateCodeVerifier
