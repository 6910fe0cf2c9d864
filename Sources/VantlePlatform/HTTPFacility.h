#pragma once

// The entries of the HTTP library (BundleLayout::httpLibrary), which holds the libcurl
// implementation of HTTPSession::perform and of IMAPLogin::attempt: the session of this process
// hands each request to it, and the IMAP login its one login (FacilityLoader), so that libcurl is
// mapped by a process only once it makes a request.

#include "VantlePlatform/FacilityLoader.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/IMAPLogin.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/VantleHTTP.h"

#include <string>

namespace vantle::HTTPFacility {

inline constexpr const char* performSymbol = "vantle_http_perform";

// Performs the request as a session of this configuration does, or, with `shared`, through the
// library's own shared session (VantleHTTP::session), which lasts as long as the process, and
// stores the answer in `response` (a C entry returns no C++ value). Throws what
// HTTPSession::perform throws.
using Perform = void (*)(const VantleHTTP::Configuration& configuration, const HTTPRequest& request, bool shared, HTTPResponse& response);

inline constexpr const char* imapLoginSymbol = "vantle_imap_login";

// Makes the login IMAPLogin::attempt describes, with a host and user it has checked and the
// password as a zero-terminated string (the caller's copy, which it wipes), and stores its outcome
// in `outcome`.
using IMAPLoginEntry = void (*)(const std::string& host, const std::string& user, const char* password, IMAPLogin::Outcome& outcome);

// The library's entry `symbol` as the function it is, or null when the library cannot be loaded
// (FacilityLoader::entry). The library reads the test build's trust anchors and host map from the
// loading program's hooks, which every program of the test build exports for it: the caller keeps
// them linked in.
template <typename Entry>
Entry libraryEntry(const char* symbol) {
#if defined(VANTLE_TEST_HOOKS)
    (void)TestHooks::httpsTrustAnchorsOverride();
    (void)TestHooks::httpsHostMapOverride();
#endif
    return reinterpret_cast<Entry>(FacilityLoader::entry(BundleLayout::httpLibrary, symbol));
}

// The library's libcurl login, which its entry calls (Facilities/VantleHTTP.cpp).
IMAPLogin::Outcome loginWithLibcurl(const std::string& host, const std::string& user, const char* password);

}  // namespace vantle::HTTPFacility
