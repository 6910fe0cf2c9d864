/*
 * Writes to a real pipe whose reader is open, then closed, and last to a closed descriptor,
 * checking how each outcome is reported.
 */
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/Base/SystemError.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantle {
namespace {

TEST(ProtectedPipeWrite, AClosedReaderIsAFailureNotASignal) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_TRUE(ProtectedPipeWrite::writeResult(viewOf("ok"), ends[1]));
    char buffer[2];
    ASSERT_EQ(::read(ends[0], buffer, 2), 2);
    ::close(ends[0]);
    // The same broken pipe is false from writeResult and a SystemError from write.
    EXPECT_FALSE(ProtectedPipeWrite::writeResult(viewOf("lost"), ends[1]));
    EXPECT_THROW(ProtectedPipeWrite::write(viewOf("lost"), ends[1]), SystemError);
    ::close(ends[1]);
    try {
        // No descriptor may be opened after the close, or this number could be valid again.
        ProtectedPipeWrite::write(viewOf("x"), ends[1]);
        FAIL() << "wrote to a closed descriptor";
    } catch (const ProtectedPipeWriteFailure& error) {
        EXPECT_STREQ(error.what(), "The destination pipe could not be prepared for a protected write");
    }
}

}  // namespace
}  // namespace vantle
