#pragma once

// The one reader of the three group custody stores' folders (custody capsules, possession
// evidence, recovery bundles and proofs). They decide which devices hold custody of a group's
// root, so they lie in the user's protected state folder (ProtectedFolder.h), out of reach of the
// person's other programs; the folder is still opened by descriptor without following a link,
// and each document must be a regular file, read without following a link. The stores are
// written outside this system (their records arrive once, from the home, HomeRecordAdoption.h);
// here they are only listed and read.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace vantle::GroupCustodyStoreFiles {

// The decoded documents of the protected folder's entries (`protectedFolder` as
// ProtectedFolder::open takes it) whose names begin with `prefix` and end in ".json"
// (case-sensitive), hidden names passed over, in ascending order of name. An empty folder:
// nothing. A link or anything but a regular file at a matching name calls `refuseInvalidPath`,
// which throws the store's own error. The folder's errors (ProtectedStateError,
// ProtectedFolderError), read and decode errors pass through; the first error ends the listing.
std::vector<nlohmann::json> documents(const std::filesystem::path& protectedFolder, std::string_view prefix,
                                      const std::function<void()>& refuseInvalidPath);

// Whether a home file of these stores may be adopted: a name the listing reads, content that
// decodes as JSON. The stores' own decoders run when they are read.
bool isDocumentName(std::string_view name);

}  // namespace vantle::GroupCustodyStoreFiles
