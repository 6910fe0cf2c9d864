#pragma once

// Writes one result document to a pipe or standard output so that a reader that has gone
// away yields an error instead of ending the process by a broken-pipe signal. The process's
// SIGPIPE disposition is never changed; see writeAllNoSignal.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class ProtectedPipeWriteFailureCase { couldNotProtectDescriptor };

class ProtectedPipeWriteFailure : public CaseError<ProtectedPipeWriteFailureCase> {
public:
    // what(): "The destination pipe could not be prepared for a protected write"
    explicit ProtectedPipeWriteFailure(Case c);
};

namespace ProtectedPipeWrite {

// The process's standard streams, for callers that name no other descriptor.
inline constexpr int standardOutput = 1;
inline constexpr int standardError = 2;

// Writes every byte, unchanged (callers add their own newline). Throws
// ProtectedPipeWriteFailure for a descriptor that is not open, and SystemError with the write's
// errno (EPIPE when the reader has exited).
void write(ByteView bytes, int descriptor);
// As write, but answers true when every byte was written and false on any failure.
bool writeResult(ByteView bytes, int descriptor) noexcept;

}  // namespace ProtectedPipeWrite

}  // namespace vantle
