#pragma once

// The responder's half of access observations: when this computer's app fetches a peer's access
// request and when it shows that request's prompt to its owner, it makes one signed observation
// document for the requester, so the requester learns that its request really arrived and was
// seen. Each document is made once per request and event and cached: sending the same event
// again resends the same bytes (same time, nonce and id), which the requester's ledger counts as
// a duplicate instead of a conflicting reuse.
//
// One emitter per app run, owned by the app's model and used on its main thread only, so the
// cache takes no lock. Its instance id ("appinst_" and 32 lower-case hex digits) is made once per
// run: a restarted app is a new instance, which the requester accepts only once every document of
// the old one has expired.

#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleRelayProtocol/AccessObservation.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class AccessObservationEmitter {
public:
    using Clock = std::function<BridgeDate()>;
    using NonceSource = std::function<Bytes()>;

    // `appVersion` is the running bundle's version (currentAppVersion() by default); without
    // one, every document fails. The clock defaults to the system's, the nonce to 32 bytes of the
    // system's secure random source.
    explicit AccessObservationEmitter(std::optional<std::string> appVersion = currentAppVersion(), Clock now = {}, NonceSource nonce = {},
                                      std::string appInstanceId = AccessObservation::newAppInstanceId());

    // The canonical bytes of this computer's observation of `request` at `event`, made and cached
    // on first use. `canonicalRequest` is the request document exactly as received; `recipient`
    // is this computer's device identity. Throws AccessObservationError (invalidDocument without
    // an app version) or the failures of the digest and the signature; a failure caches nothing.
    Bytes document(AccessObservationEvent event, const AccessRequest& request, ByteView canonicalRequest, const DeviceIdentity& recipient);
    // Drops the cached documents of one request (and only of that one: "r1" leaves "r10" alone).
    void clear(std::string_view requestId);

    const std::string& appInstanceId() const noexcept { return appInstanceId_; }
    const std::optional<std::string>& appVersion() const noexcept { return appVersion_; }

    // "CFBundleShortVersionString" of the running bundle's Contents/Info.plist (the record that
    // `vantle --version` is checked against); nothing when the file, the key or a text value is
    // missing, or the bundle cannot be found.
    static std::optional<std::string> currentAppVersion();
    static std::optional<std::string> appVersionOfBundle(const std::filesystem::path& bundle);

private:
    std::string appInstanceId_;
    std::optional<std::string> appVersion_;
    Clock now_;
    NonceSource nonce_;
    std::map<std::string, Bytes> documents_;
};

}  // namespace vantle
