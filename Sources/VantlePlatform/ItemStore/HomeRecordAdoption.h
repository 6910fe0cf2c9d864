#pragma once

// The one-time move of a store's records from the person's home into its protected folder
// (ProtectedFolder.h), for stores that used to keep in the home what decides whom a value reaches
// or whose key is trusted. Anything that runs as the person can write the home, so a record there
// is adopted only once, on the first start after the store moved, and never again: after that
// the home file is ignored, whatever appears at its old place.
//
// adoptOnce does nothing when the mark is already there: one look at its path finds it
// (ProtectedFolder::holdsPlainFile), no folder is opened or made and the lock is not taken (a
// mark, once written, stays). Otherwise, under the protected folder's lock ".adoption.lock", it looks for the
// mark again, and then, on an account where no older version ran (`olderVersionRan` false or
// unset), nothing in the home is the store's own: a file there can only have been planted, so the
// mark is written and nothing is looked at. Otherwise it opens the home folder from the home
// without following a link, and for each entry `isRecord` accepts (hidden and temporary names
// passed over), in name order: the entry must be a regular file of the real user closed to others
// (a link is never followed), the protected folder must hold nothing of that name (the protected
// copy always wins), and its content must pass `decodes` (the store's own document decoder); then
// it is written to the protected folder under the same name (never replacing) and the home file is
// removed. Anything else is left where it is and not adopted. Last, the mark is written, also when
// nothing was adopted (no home folder, a link in its place, no records): a record planted later is
// never taken in.

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::HomeRecordAdoption {

struct Records {
    std::filesystem::path homeFolder;       // the store's old folder in the home (absolute)
    std::filesystem::path protectedFolder;  // the store's folder name, as ProtectedFolder::open takes it
    std::string mark;                       // a hidden name in the protected folder, one per home folder
    std::function<bool(std::string_view name)> isRecord;
    // Whether the content is a document of the store at that name; false or an exception: not adopted.
    std::function<bool(std::string_view name, ByteView content)> decodes;
    std::size_t maximumBytes = 0;
    // Whether this account's protected state shows that an older version ran here (asked only
    // while the mark is missing); unset counts as no.
    std::function<bool()> olderVersionRan;
};

struct Outcome {
    bool checked = false;              // false: the mark was there, nothing was looked at
    std::vector<std::string> adopted;  // names moved into the protected folder
    std::vector<std::string> left;     // names of records left in the home
};

// The errors of ProtectedFolder::open and of writing the mark pass through (nothing is marked
// then, so the next start tries again); a failure on one home entry leaves that entry.
Outcome adoptOnce(const Records& records);

}  // namespace vantle::HomeRecordAdoption
