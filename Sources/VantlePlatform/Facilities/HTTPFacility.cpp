// The HTTP library's entry (HTTPFacility.h). The library is built with its symbols hidden, so its
// own HTTPSession, the libcurl one, is what this entry calls, never the process's session that
// hands requests to it.

#include "VantlePlatform/HTTPFacility.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) void vantle_http_perform(const vantle::VantleHTTP::Configuration& configuration,
                                                                           const vantle::HTTPRequest& request, bool shared,
                                                                           vantle::HTTPResponse& response) {
    response = shared ? vantle::VantleHTTP::session().perform(request) : vantle::HTTPSession(configuration).perform(request);
}

// The function type the process looks the entry up as.
static_assert(std::is_same_v<decltype(&vantle_http_perform), vantle::HTTPFacility::Perform>);
