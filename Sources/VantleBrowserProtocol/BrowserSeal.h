#pragma once

// The seal of both browser envelopes ("ECDH-P256+HKDF-SHA256+A256GCM"): the AES-256-GCM key comes
// from HKDF-SHA256 over the P-256 agreement of the two sides, with the envelope's salt and its
// canonical additional data as the info, and the sealed value travels as one box, the ciphertext
// followed by the tag. The app seals a value for a connector's page and opens a value a page
// sealed for the app; each envelope decides its own keys, salt, nonce and additional data.

#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/AesGcm.h"

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vantle::BrowserSeal {

// The envelope's key from the agreement's shared secret.
AesGcmKey key(const SecretBytes& shared, ByteView salt, ByteView additionalData);

// The box: the ciphertext of `value`, then its tag.
Bytes seal(ByteView value, const AesGcmKey& key, ByteView nonce, ByteView additionalData);

// The value in a box longer than a tag. Throws what AesGcm::open throws when the box does not
// authenticate.
SecretBytes open(ByteView box, const AesGcmKey& key, ByteView nonce, ByteView additionalData);

// The envelope's additional data: {"algorithm":…,"binding":{every member, keys in ascending
// order},"version":…}, compact, the solidus unescaped, every value exactly as held.
// Built here, not by the bridge encoder: the connectors fix these bytes, with no solidus escaped.
Bytes additionalData(std::string_view algorithm, std::vector<std::pair<std::string_view, std::string_view>> binding,
                     std::string_view version);
// The same over a binding's declared fields, all of them text.
template <class Binding>
Bytes additionalData(std::string_view algorithm, const Binding& binding, std::string_view version) {
    std::vector<std::pair<std::string_view, std::string_view>> members;
    std::apply([&](const auto&... fields) { (members.emplace_back(fields.name, binding.*(fields.member)), ...); },
               DocumentFields::FieldList<Binding>::get());
    return additionalData(algorithm, std::move(members), version);
}

}  // namespace vantle::BrowserSeal
