#include "VantlePlatform/Files/FolderHandle.h"

#include <gtest/gtest.h>

#include <optional>

namespace vantle {
namespace {

// One syncfs stands in for the fsyncs of everything written only on a file system known to flush
// itself whole: never on a pseudo file system, whose syncfs promises nothing.
TEST(FolderHandle, APseudoFileSystemIsNeverTrustedToBeFlushedWhole) {
    for (const char* folder : {"/proc", "/sys"}) {
        SCOPED_TRACE(folder);
        const std::optional<FolderHandle> handle = FolderHandle::open(folder);
        ASSERT_TRUE(handle);
        EXPECT_FALSE(handle->canSynchroniseFileSystem());
    }
}

}  // namespace
}  // namespace vantle
