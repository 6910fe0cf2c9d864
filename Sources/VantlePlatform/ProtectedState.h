#pragma once

// The user's folder for stores of secrets, inside the protected state root (BundleLayout.h:
// Locations::protectedStateRoot, root:<protected group>, closed to others). The person's other
// programs cannot pass through the root, so what lies below it is theirs to reach only through
// the installed app, tool and broker, which hold the protected group. A copy of the program
// that does not hold the group, or a system without the root, gets no folder at all: secrets are
// never kept where the user's other programs can read them.

#include "VantlePlatform/Error.h"

#include <filesystem>
#include <string_view>

namespace vantle {

// The one refusal of every store of secrets when the system was not installed with its
// protected group.
class ProtectedStateError : public Error {
public:
    enum class Case {
        notInstalled,  // the group is not held, or the root is missing or not closed to others
    };
    explicit ProtectedStateError(Case c);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

namespace ProtectedState {

// The sentence of the refusal; every layer that reports it uses this text.
inline constexpr std::string_view notInstalledSentence =
    "Vantle keeps secrets only when it is installed with its protected group; install it with `sudo make install`.";

// This user's folder, Locations::protectedStateFolder(getuid()), after these checks, in order:
// this process holds the protected group (ProtectedGroup::isHeldByThisProcess); the root is a
// real folder (not a symbolic link) owned by root, of the protected group, with no permission
// for others; each folder above the root belongs to root and is writable by nobody else unless
// sticky. Any failure throws ProtectedStateError(notInstalled). The user's folder is then made
// when missing (0700; its group is the protected group, which this process holds) and must be a
// real folder of this user, tightened to 0700 (PrivateFiles::ensureDirectory; its errors pass
// out). The test build accepts a root of the effective user where the root comes from
// TestHooks::stateRootOverride, and then checks no folder above it.
std::filesystem::path userFolder();

}  // namespace ProtectedState

}  // namespace vantle
