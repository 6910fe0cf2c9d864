// The shared session and its configuration: compiled into the platform, for the process's
// session that hands its requests to the bundle's HTTP library, and into that library, whose own
// shared session is the libcurl one. Each binary holds one definition of its own.

#include "VantlePlatform/VantleHTTP.h"

namespace vantle::VantleHTTP {

Configuration configuration() { return Configuration{}; }

HTTPSession& session() {
    // Function-local statics are built once, even under concurrent first use.
    static HTTPSession shared(configuration());
    return shared;
}

}  // namespace vantle::VantleHTTP
