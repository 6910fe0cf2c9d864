#pragma once

// The recipe of one liveness request for a stored credential: pure data, never a value. The
// value is placed into the request only when a probe runs, and nowhere else.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// Status codes as the probe recipes write them: an array of integers, each read as an int.
struct ConnectivityStatusList {
    static BridgeJSONValue write(const std::vector<int>& statuses) { return BridgeJSONValue(statuses); }
    static std::vector<int> read(const nlohmann::json& object, std::string_view key);
};

struct ConnectivityFormAuthentication {
    std::string credentialField;
    std::map<std::string, std::string> fixedFields;

    // The form body: the fixed fields in code-point order of their names, then the credential
    // field last, each "name=value", joined by "&". Letters, marks and digits of any script and
    // "-._~" pass; every other character is "%" and two upper-case hex digits per UTF-8 byte (a
    // space is "%20"), so a value holding "&", "=" or "+" cannot add a field. The body holds the
    // value: it is wiping memory, and the caller sends it and keeps it nowhere.
    SecretBytes encodedBody(const SecretBytes& credential) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using F = ConnectivityFormAuthentication;
        return std::make_tuple(field("credentialField", &F::credentialField),
                               field("fixedFields", &F::fixedFields, DocumentFields::TextMap{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ConnectivityFormAuthentication decode(const nlohmann::json& json) {
        return DocumentFields::decode<ConnectivityFormAuthentication>(json);
    }
    friend bool operator==(const ConnectivityFormAuthentication&, const ConnectivityFormAuthentication&) = default;
};

// Which markers one response body holds; ranking them into a verdict is the prover's job.
struct ConnectivityBodyMarkers {
    bool success = false;
    bool unauthorized = false;
    bool sourceNotPermitted = false;
    friend bool operator==(const ConnectivityBodyMarkers&, const ConnectivityBodyMarkers&) = default;
};

struct ConnectivityBodyPredicate {
    std::string successSubstring;
    std::vector<std::string> unauthorizedSubstrings;
    std::vector<std::string> sourceNotPermittedSubstrings;

    // The body read as UTF-8 (an ill-formed sequence as U+FFFD) and searched case-sensitively
    // for each marker, canonically equivalent spellings counting as equal. An empty marker never
    // matches. Never throws.
    ConnectivityBodyMarkers markers(ByteView body) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = ConnectivityBodyPredicate;
        return std::make_tuple(field("successSubstring", &P::successSubstring), field("unauthorizedSubstrings", &P::unauthorizedSubstrings),
                               field("sourceNotPermittedSubstrings", &P::sourceNotPermittedSubstrings));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ConnectivityBodyPredicate decode(const nlohmann::json& json) { return DocumentFields::decode<ConnectivityBodyPredicate>(json); }
    friend bool operator==(const ConnectivityBodyPredicate&, const ConnectivityBodyPredicate&) = default;
};

struct ConnectivityProbe {
    std::string method;
    std::string url;
    std::string headerName;
    std::string headerValuePrefix;
    std::vector<int> successStatuses;
    std::vector<int> unauthorizedStatuses;
    std::optional<ConnectivityFormAuthentication> formAuthentication;
    std::optional<ConnectivityBodyPredicate> bodyPredicate;

    bool needsBodyAwareTransport() const noexcept { return formAuthentication || bodyPredicate; }

    // Its JSON object; absent optional members are left out, and read as absent when missing or
    // null. Unknown members are ignored. Throws DocumentError.
    static constexpr auto fields() {
        using DocumentFields::field;
        using P = ConnectivityProbe;
        return std::make_tuple(field("method", &P::method), field("url", &P::url), field("headerName", &P::headerName),
                               field("headerValuePrefix", &P::headerValuePrefix),
                               field("successStatuses", &P::successStatuses, ConnectivityStatusList{}),
                               field("unauthorizedStatuses", &P::unauthorizedStatuses, ConnectivityStatusList{}),
                               field("formAuthentication", &P::formAuthentication), field("bodyPredicate", &P::bodyPredicate));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ConnectivityProbe decode(const nlohmann::json& json) { return DocumentFields::decode<ConnectivityProbe>(json); }
    friend bool operator==(const ConnectivityProbe&, const ConnectivityProbe&) = default;
};

}  // namespace vantle
