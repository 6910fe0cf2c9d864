#pragma once

// The recipe of one liveness request for a stored credential: pure data, never a value. The
// value is placed into the request only when a probe runs, and nowhere else.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct ConnectivityFormAuthentication {
    std::string credentialField;
    std::map<std::string, std::string> fixedFields;
    friend bool operator==(const ConnectivityFormAuthentication&, const ConnectivityFormAuthentication&) = default;
};

struct ConnectivityBodyPredicate {
    std::string successSubstring;
    std::vector<std::string> unauthorizedSubstrings;
    std::vector<std::string> sourceNotPermittedSubstrings;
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
    friend bool operator==(const ConnectivityProbe&, const ConnectivityProbe&) = default;
};

}  // namespace vantle
