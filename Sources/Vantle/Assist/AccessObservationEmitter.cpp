/*
 * Makes signed observation documents for access requests and remembers their bytes by request and
 * event. A first call to document() gathers digest, device ids, time and nonce, has the
 * observation built, and stores the canonical bytes; later calls return them until clear() drops
 * that request. The version lookup turns every failure into an empty value, which document() then
 * refuses.
 */
#include "Vantle/Assist/AccessObservationEmitter.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/PropertyList.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <chrono>
#include <utility>

namespace vantle {

AccessObservationEmitter::AccessObservationEmitter(std::optional<std::string> appVersion, Clock now, NonceSource nonce,
                                                   std::string appInstanceId)
    : appInstanceId_(std::move(appInstanceId)), appVersion_(std::move(appVersion)), now_(std::move(now)), nonce_(std::move(nonce)) {
    // Brings the system clock's time to BridgeDate's own precision, which the Clock type returns.
    if (!now_) now_ = [] { return std::chrono::time_point_cast<BridgeDate::duration>(vantle::Clock::system().now()); };
    if (!nonce_) nonce_ = [] { return SecureRandom::bytes(32); };
}

Bytes AccessObservationEmitter::document(AccessObservationEvent event, const AccessRequest& request, ByteView canonicalRequest,
                                         const DeviceIdentity& recipient) {
    const std::string key = request.id + ":" + std::string(rawValue(event));
    // A hit returns before any other argument is looked at, so a changed canonicalRequest or
    // recipient has no effect until clear() is called.
    if (auto cached = documents_.find(key); cached != documents_.end()) return cached->second;
    if (!appVersion_) throw AccessObservationError(AccessObservationError::Case::invalidDocument);
    std::string digest = AccessObservation::requestDigest(canonicalRequest);
    const std::string requesterDeviceId = request.requesterPublicKey.keyID();
    const std::string recipientDeviceId = recipient.publicKey().keyID();
    // Whole seconds since 1970, cut toward zero (a clock before 1970 must not round up).
    const std::int64_t observedAt = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
    const Bytes nonce = nonce_();
    const AccessObservation observation =
        AccessObservation::build(event, request.groupId, request.id, std::move(digest), requesterDeviceId, recipientDeviceId, recipient,
                                 appInstanceId_, *appVersion_, observedAt, nonce);
    Bytes bytes = observation.canonicalData();
    // Stored last, after every step that builds the document, so a throw on the way leaves no
    // entry and the next call starts over with a new time and nonce.
    documents_.emplace(key, bytes);
    return bytes;
}

void AccessObservationEmitter::clear(std::string_view requestId) {
    // The colon ends the id: "r1" gives the prefix "r1:", which "r10:" does not start with.
    const std::string prefix = std::string(requestId) + ":";
    std::erase_if(documents_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

std::optional<std::string> AccessObservationEmitter::appVersionOfBundle(const std::filesystem::path& bundle) {
    try {
        return PropertyList::topLevelStringOfFile(bundle / BundleLayout::infoPropertyList, "CFBundleShortVersionString");
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> AccessObservationEmitter::currentAppVersion() {
    try {
        // Finding the bundle path can itself throw, outside the try of appVersionOfBundle, hence a
        // second one here.
        return appVersionOfBundle(Locations::mainBundlePath());
    } catch (...) {
        return std::nullopt;  // the running executable's bundle cannot be found
    }
}

}  // namespace vantle
