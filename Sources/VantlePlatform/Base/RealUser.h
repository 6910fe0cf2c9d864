#pragma once

// The real user id of this process, asked of the kernel once.

#include <sys/types.h>

namespace vantle {

// None of our programs changes its real user after its exec, yet a read checks the owner of
// every file and folder it opens against it: the id is kept for the process. A forked child
// looks again on its first call, so a child that changes its user before it runs our code (a
// test's, as root) gets its own.
uid_t realUserId() noexcept;

}  // namespace vantle
