#pragma once

// The recipe of one liveness request for a stored credential: pure data, never a value. The
// value is placed into the request only when a probe runs, and nowhere else.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct ConnectivityFormAuthentication {
    std::string credentialField;
    std::map<std::string, std::string> fixedFields;

    // The form body: the fixed fields in code-point order of their names, then the credential
    // field last, each "name=value", joined by "&". Letters, marks and digits of any script and
    // "-._~" pass; every other character is "%" and two upper-case hex digits per UTF-8 byte (a
    // space is "%20"), so a value holding "&", "=" or "+" cannot add a field. The body holds the
    // value: it is wiping memory, and the caller sends it and keeps it nowhere.
    SecretBytes encodedBody(const SecretBytes& credential) const;

    BridgeJSONValue toJSON() const;
    static ConnectivityFormAuthentication decode(const nlohmann::json& json);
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

    BridgeJSONValue toJSON() const;
    static ConnectivityBodyPredicate decode(const nlohmann::json& json);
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
    BridgeJSONValue toJSON() const;
    static ConnectivityProbe decode(const nlohmann::json& json);
    friend bool operator==(const ConnectivityProbe&, const ConnectivityProbe&) = default;
};

}  // namespace vantle
