#pragma once

// What a descriptor holds, read to its end by plain reads: a /proc record of a process that ends
// meanwhile fails its read with ESRCH, which a stream's buffer would throw for; here it ends the
// text read so far. For the stand-ins, which link nothing of the test support.

#include <cerrno>
#include <string>
#include <unistd.h>

namespace vantle::standins {

inline std::string readAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace vantle::standins
