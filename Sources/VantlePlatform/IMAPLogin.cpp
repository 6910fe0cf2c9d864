// The process's side of the IMAP login: the login is made by the HTTP library's libcurl
// (Facilities/VantleHTTP.cpp), loaded on first use like every request (FacilityLoader).

#include "VantlePlatform/IMAPLogin.h"

#include "VantlePlatform/FacilityLoader.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/HTTPFacility.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

namespace vantle::IMAPLogin {

namespace {

bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

}  // namespace

Outcome attempt(std::string_view host, std::string_view user, const SecretBytes& password) {
    if (!isHostName(host)) return Outcome::unreachable;
    if (user.empty() || Unicode::hasASCIIControl(user) || Unicode::hasASCIIControl(exposedText(password))) return Outcome::refused;
    const auto login = HTTPFacility::libraryEntry<HTTPFacility::IMAPLoginEntry>(HTTPFacility::imapLoginSymbol);
    if (login == nullptr) return Outcome::unreachable;
    // libcurl takes the password as a C string: a terminated copy in wiping memory.
    SecretBytes terminated(password.size() + 1);
    if (!password.empty()) std::memcpy(terminated.data(), password.data(), password.size());
    Outcome outcome = Outcome::unreachable;
    try {
        login(std::string(host), std::string(user), reinterpret_cast<const char*>(terminated.data()), outcome);
    } catch (const std::exception&) {
        return Outcome::unreachable;
    }
    return outcome;
}

}  // namespace vantle::IMAPLogin
