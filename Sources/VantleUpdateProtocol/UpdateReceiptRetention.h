#pragma once

// Keeps a folder of update receipts bounded: after each receipt write, its store prunes the
// folder to the `limit` newest receipts, and keeps the newest failure even when it is older than
// all of them, so the last thing that went wrong is never pruned away by later successes.
//
// The rule is shared; each store says, through its classifier, when one of its files was recorded
// and whether it records a failure.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantleUpdateProtocol/ReferenceDate.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace vantle::UpdateReceiptRetention {

struct Classification {
    ReferenceDate recordedAt;
    bool isFailure = false;
};

// Given a file's bytes and its modification time (the distant past when it has none that can be
// read), the file's classification, or nothing for a file the store does not recognise. Must not
// throw.
using Classifier = std::function<std::optional<Classification>(ByteView bytes, ReferenceDate modified)>;

// Far above any receipt; a larger file is not read, and so neither counted nor removed.
inline constexpr std::size_t maximumReceiptBytes = 65536;

// Lists the folder (not its subfolders) and classifies each regular file whose name ends in
// ".json" and is one of the folder's own names (HomeFolder::setOwnNames), in listing order. When
// more than `limit` are recognised, sorts them newest first (recordedAt descending, then the
// greater name first) and removes every one after the first `limit`, except the newest failure.
// A folder that cannot be listed, a file that cannot be read, and a file the classifier does not
// recognise are left alone and not counted; a removal that fails is skipped. Never throws and
// reports nothing: the write before it has already succeeded.
void prune(const HomeFolder& folder, std::size_t limit, const Classifier& classify) noexcept;

}  // namespace vantle::UpdateReceiptRetention
