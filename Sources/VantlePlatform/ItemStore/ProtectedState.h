#pragma once

// The user's folder for stores of secrets, inside the protected state root (BundleLayout.h:
// Locations::protectedStateRoot, root:<protected group>, closed to others). The person's other
// programs cannot pass through the root, so what lies below it is theirs to reach only through
// the installed app, tool and broker, which hold the protected group. A copy of the program
// that does not hold the group, or a system without the root, gets no folder at all: secrets are
// never kept where the user's other programs can read them.

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <cerrno>
#include <filesystem>
#include <string_view>

namespace vantle {

enum class ProtectedStateErrorCase {
    notInstalled,   // the group is not held, or the root is missing or not closed to others
    foreignFolder,  // <root>/<uid> is not a folder of this user and the protected group, mode 0700
};

// The refusals of every store of secrets: the system was not installed with its protected
// group, or the user's folder in the root is not one that Vantle made.
class ProtectedStateError : public CaseError<ProtectedStateErrorCase> {
public:
    explicit ProtectedStateError(Case c);
};

namespace ProtectedState {

// The sentences of the refusals; every layer that reports them uses these texts.
inline constexpr std::string_view notInstalledSentence =
    "Vantle keeps secrets only when it is installed with its protected group; install it with `sudo make install`.";
// A write under the state root refused for want of space (ENOSPC) or of the user's quota (EDQUOT).
inline constexpr std::string_view diskFullSentence = "The disk that holds Vantle's protected state is full; free some space and try again.";
inline bool isDiskFull(int errorNumber) noexcept { return errorNumber == ENOSPC || errorNumber == EDQUOT; }
inline constexpr std::string_view foreignFolderSentence =
    "Vantle's folder for this user's secrets is not one Vantle made (its owner, group or permissions are wrong); it is left as it is and "
    "nothing is stored in it.";

// This user's folder, Locations::protectedStateFolder(getuid()), opened as a directory
// (close-on-exec) after these checks, in order: the calling thread holds the protected group
// (inside ProtectedGroup::Scope; ProtectedGroup::isHeldByThisProcess); the root is a real folder
// (not a symbolic link) owned by root, of the protected group, with no permission for others;
// each folder above the root belongs to root and is writable by nobody else unless sticky. Any
// failure throws ProtectedStateError(notInstalled). The user's folder is reached from the root's
// descriptor without following a link, made (0700, the protected group) when missing, and must
// then be a real folder owned by the real user, of the protected group, mode exactly 0700;
// anything else throws ProtectedStateError(foreignFolder) and is neither adopted, changed nor
// removed. The root and the folders above it are verified on the first call that passes those
// checks, and the root's descriptor is kept for the process's life (a forked child verifies
// again); later calls check the group and reach the user's folder from it. The test build accepts
// a root of the effective user where the root comes from TestHooks::stateRootOverride, checks no
// folder above it, and opens and checks that root on every call.
FileDescriptor openUserFolder();

}  // namespace ProtectedState

}  // namespace vantle
