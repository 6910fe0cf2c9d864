#pragma once

#include "VantlePlatform/CodeIdentity/BundleTree.h"

namespace vantle {

// The digest of an app bundle tree with its sorted entry list; two trees are the same when both
// are equal.
using LegacyBundleTreeSnapshot = BundleTreeSnapshot;

}  // namespace vantle
