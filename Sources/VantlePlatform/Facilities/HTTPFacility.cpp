// The HTTP library's entries (HTTPFacility.h). The library is built with its symbols hidden, so its
// own HTTPSession, the libcurl one, is what the request entry calls, never the process's session that
// hands requests to it.

#include "VantlePlatform/HTTPFacility.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) void vantle_http_perform(const vantle::VantleHTTP::Configuration& configuration,
                                                                           const vantle::HTTPRequest& request, bool shared,
                                                                           vantle::HTTPResponse& response) {
    response = shared ? vantle::VantleHTTP::session().perform(request) : vantle::HTTPSession(configuration).perform(request);
}

extern "C" __attribute__((visibility("default"))) void vantle_imap_login(const std::string& host, const std::string& user,
                                                                         const char* password, vantle::IMAPLogin::Outcome& outcome) {
    outcome = vantle::HTTPFacility::loginWithLibcurl(host, user, password);
}

// The function types the process looks the entries up as.
static_assert(std::is_same_v<decltype(&vantle_http_perform), vantle::HTTPFacility::Perform>);
static_assert(std::is_same_v<decltype(&vantle_imap_login), vantle::HTTPFacility::IMAPLoginEntry>);
