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
    const auto perform = HTTPFacility::libraryEntry<HTTPFacility::Perform>(HTTPFacility::performSymbol);
    if (perform == nullptr) throw HTTPError(HTTPError::Case::transportFailed, "the bundle's HTTP library could not be loaded");
    // The process's shared session goes on as the library's shared session, which keeps what it
    // keeps across requests; any other session is one of this configuration.
    HTTPResponse response;
    perform(configuration_, request, this == &VantleHTTP::session(), response);
    return response;
}

}  // namespace vantle
