#pragma once

// The one entry of the HTTP library (BundleLayout::httpLibrary), which holds the libcurl
// implementation of HTTPSession::perform: the session of this process hands each request to it
// (FacilityLoader), so that libcurl is mapped by a process only once it makes a request.

#include "VantlePlatform/VantleHTTP.h"

namespace vantle::HTTPFacility {

inline constexpr const char* performSymbol = "vantle_http_perform";

// Performs the request as a session of this configuration does, or, with `shared`, through the
// library's own shared session (VantleHTTP::session), which lasts as long as the process, and
// stores the answer in `response` (a C entry returns no C++ value). Throws what
// HTTPSession::perform throws.
using Perform = void (*)(const VantleHTTP::Configuration& configuration, const HTTPRequest& request, bool shared, HTTPResponse& response);

}  // namespace vantle::HTTPFacility
