// The process's side of the HTTP session: the requests go to the libcurl implementation in the
// bundle's HTTP library (Facilities/VantleHTTP.cpp), loaded on the first request (FacilityLoader),
// so that a run that makes none maps neither libcurl nor what it pulls in.

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/FacilityLoader.h"
#include "VantlePlatform/HTTPFacility.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/VantleHTTP.h"

namespace vantle {

HTTPSession::HTTPSession(VantleHTTP::Configuration configuration) : configuration_(std::move(configuration)) {}

HTTPResponse HTTPSession::perform(const HTTPRequest& request) const {
#if defined(VANTLE_TEST_HOOKS)
    // The library reads the test build's trust anchors and host map from this program's hooks, which every
    // program of the test build exports for it: this keeps them linked in.
    (void)TestHooks::httpsTrustAnchorsOverride();
    (void)TestHooks::httpsHostMapOverride();
#endif
    const auto perform =
        reinterpret_cast<HTTPFacility::Perform>(FacilityLoader::entry(BundleLayout::httpLibrary, HTTPFacility::performSymbol));
    if (perform == nullptr) throw HTTPError(HTTPError::Case::transportFailed, "the bundle's HTTP library could not be loaded");
    // The process's shared session goes on as the library's shared session, which keeps what it
    // keeps across requests; any other session is one of this configuration.
    HTTPResponse response;
    perform(configuration_, request, this == &VantleHTTP::session(), response);
    return response;
}

}  // namespace vantle
