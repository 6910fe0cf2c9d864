#include "VantlePlatform/Process/ProtectedPipeWrite.h"

#include "VantlePlatform/Net/NoSignalWrite.h"
#include "VantlePlatform/Base/SystemError.h"

#include <fcntl.h>

namespace vantle {

ProtectedPipeWriteFailure::ProtectedPipeWriteFailure(Case c)
    : CaseError(c, "The destination pipe could not be prepared for a protected write") {}

namespace ProtectedPipeWrite {

void write(ByteView bytes, int descriptor) {
    // The descriptor must be open before anything is written; the write itself never raises
    // SIGPIPE (writeAllNoSignal), which is what the per-descriptor flag gives elsewhere.
    if (descriptor < 0 || ::fcntl(descriptor, F_GETFD) < 0)
        throw ProtectedPipeWriteFailure(ProtectedPipeWriteFailure::Case::couldNotProtectDescriptor);
    if (int failure = writeAllNoSignal(descriptor, bytes); failure != 0) throw SystemError(failure, "write");
}

bool writeResult(ByteView bytes, int descriptor) noexcept {
    try {
        write(bytes, descriptor);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace ProtectedPipeWrite

}  // namespace vantle
