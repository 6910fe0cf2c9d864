#pragma once

// The two calls an install makes on entries of folders it holds open, beyond FolderHandle's own:
// trading two entries' places in one step, and giving an entry its owner, group and mode.
// Failures give false with errno telling why.

#include "VantlePlatform/Files/FolderHandle.h"

#include <string_view>
#include <sys/types.h>

namespace vantle::FolderExchange {

// renameat2 RENAME_EXCHANGE: the two entries trade places at once, so that at every instant each
// name holds one whole entry. Both must exist (ENOENT otherwise).
bool exchange(const FolderHandle& folder, std::string_view name, const FolderHandle& destination, std::string_view to) noexcept;

// Sets the owner and group, then the mode (a change of owner clears set-id bits), of the entry of
// that name, opened without following a link.
bool setOwnerAndMode(const FolderHandle& folder, std::string_view name, uid_t owner, gid_t group, mode_t mode) noexcept;

}  // namespace vantle::FolderExchange
