#pragma once

// Carries a record that an earlier version kept in the person's home over into a folder of the
// protected state, once. The home is writable by every program of the person, so a record there
// can have been written by one of them: it is adopted only while nothing has been decided yet
// (no protected copy, no mark of an earlier adoption), only when it reads as the store's own
// document, and never through a link. After the first look the mark stays, and from then on the
// home file is neither read nor removed.

#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/HomeFolder.h"
#include "VantlePlatform/ProtectedFolder.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantle::HomeRecordAdoption {

// The mark of the name in the protected folder: ".<name>.adopted".
std::string markName(std::string_view name);

// Under the lock ".<name>.adopting.lock" of `to`, when `to` has no mark for the name:
// - when `to` has no file of the name, the home file is read from `from` by its descriptor (a
//   regular file of this user, closed to others, at most maximumBytes; a link is not followed),
//   and when `decodes` accepts its bytes they are written atomically into `to`;
// - then the mark is written, whatever the home file held (missing, a link, unreadable or
//   refused, its name stays as it is);
// - and the home file is removed when it was adopted (`from` must count the name among its own
//   names; a failure to remove is left alone: the mark already makes it ignored).
// True when the record was adopted. Failures of `to` (its lock, the write, the mark) throw and
// leave no mark, so the next start tries again.
bool adoptOnce(const HomeFolder& from, std::string_view name, const ProtectedFolder& to, const std::function<bool(ByteView)>& decodes,
               std::size_t maximumBytes);

// For a record whose home folder is not there at all: the mark alone, under the same lock, when
// it is missing, so that a folder made in the home later is never adopted. True when written.
bool markWithoutRecord(const ProtectedFolder& to, std::string_view name);

}  // namespace vantle::HomeRecordAdoption
