#pragma once

// The stored form of one registration of a trusted-manifest registry (ProviderRegistrationFile.h):
// {"manifest":…,"digest":…,"registeredAt":…,"registeredBy":…}, for a Registration of those four
// members whose manifest has toJSON and decode.

#include "VantleDocuments/BridgeJSON.h"

namespace vantle::ProviderRegistrationRecord {

template <class Registration>
BridgeJSONValue toJSON(const Registration& registration) {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("manifest", registration.manifest.toJSON());
    object.set("digest", registration.digest);
    object.set("registeredAt", BridgeJSONValue(registration.registeredAt));
    object.set("registeredBy", registration.registeredBy);
    return object;
}

template <class Registration>
Registration decode(const nlohmann::json& object) {
    using Manifest = decltype(Registration::manifest);
    return Registration{Manifest::decode(BridgeJSON::requiredMember(object, "manifest")), BridgeJSON::requiredString(object, "digest"),
                        BridgeJSON::requiredDate(object, "registeredAt"), BridgeJSON::requiredString(object, "registeredBy")};
}

}  // namespace vantle::ProviderRegistrationRecord
