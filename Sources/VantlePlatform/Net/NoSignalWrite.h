#pragma once

#include "VantlePlatform/Base/Bytes.h"

namespace vantle {

// Writes every byte to a pipe, socket or file descriptor so that a reader that has gone away
// yields EPIPE instead of ending the process with SIGPIPE. Sockets are written with
// MSG_NOSIGNAL; other descriptors with SIGPIPE blocked in the calling thread for the write, a
// SIGPIPE raised by it consumed before the mask is restored (the process's disposition is never
// touched, so this is safe inside a library and from any thread).
// Returns 0 when every byte was written, otherwise the errno of the failed write (EPIPE for a
// closed reader). EINTR is retried.
int writeAllNoSignal(int descriptor, ByteView bytes) noexcept;

}  // namespace vantle
