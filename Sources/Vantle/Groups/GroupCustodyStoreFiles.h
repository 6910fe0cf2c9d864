#pragma once

// The one reader of the three group custody stores' folders (custody capsules, possession
// evidence, recovery bundles and proofs). They lie in the home, where any program of the person
// can place or swap entries, so the folder is opened by descriptor without following a link,
// and each document must be a regular file, read without following a link. The stores are
// written outside this system; here they are only listed and read.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace vantle::GroupCustodyStoreFiles {

// The decoded documents of the folder's entries whose names begin with `prefix` and end in
// ".json" (case-sensitive), hidden names passed over, in ascending order of name. No folder:
// nothing. A link or anything but a regular file, at the folder or at a matching name, calls
// `refuseInvalidPath`, which throws the store's own error. Read and decode errors pass through;
// the first error ends the listing.
std::vector<nlohmann::json> documents(const std::filesystem::path& folder, std::string_view prefix,
                                      const std::function<void()>& refuseInvalidPath);

}  // namespace vantle::GroupCustodyStoreFiles
