#include "Vantle/Assist/AssistSessionNotifier.h"

#include "VantlePlatform/Session/DesktopBus.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace vantle::AssistSessionNotifier {

namespace {

std::mutex mutex;
// Identifier -> the notification id it last posted, so an identifier posted again replaces it.
std::map<std::string, std::uint32_t> posted;

void post(const std::string& identifier, std::string_view title, const std::string& body) {
    std::uint32_t replaces = 0;
    {
        std::lock_guard guard(mutex);
        if (auto found = posted.find(identifier); found != posted.end()) replaces = found->second;
    }
    const std::optional<std::uint32_t> id = DesktopNotifications::notify(std::string(title), body, replaces);
    if (!id) return;
    std::lock_guard guard(mutex);
    posted[identifier] = *id;
}

}  // namespace

std::string sessionOpenedBody(const std::string& requesterName) { return requesterName + " connected to this computer."; }

void notifySessionOpened(const std::string& requesterName) {
    post("vantle-assist-session-" + Uuid::randomUppercase(), sessionOpenedTitle, sessionOpenedBody(requesterName));
}

void notifyUnservedAssistGrants(const std::string& fingerprint, const std::string& body) {
    post("vantle-assist-unserved-" + fingerprint, unservedGrantsTitle, body);
}

}  // namespace vantle::AssistSessionNotifier
