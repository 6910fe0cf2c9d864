#pragma once

// The connectivity prover: one probe and one credential value in, a value-free verdict out. The
// prover checks that the probe can run, has a transport send the one request, and classifies
// what came back into one of five statuses. The value reaches the request's header or form body
// and nothing else: no result, error, log or diagnostic holds it, and every copy this side makes
// is wiped once the request is done.
//
// New callers: ConnectivityProver with a HTTPSessionStatusProbe on the shared session, and
// prove() once per proof.

#include "VantleCredentialProofs/Probes/ConnectivityProbe.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/VantleHTTP.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle {

enum class ConnectivityStatus { reachable, unauthorized, sourceNotPermitted, unreachable, misconfigured };

constexpr auto enumNames(ConnectivityStatus) {
    return std::to_array<EnumName<ConnectivityStatus>>({
        {ConnectivityStatus::reachable, "reachable"},
        {ConnectivityStatus::unauthorized, "unauthorized"},
        {ConnectivityStatus::sourceNotPermitted, "source-not-permitted"},
        {ConnectivityStatus::unreachable, "unreachable"},
        {ConnectivityStatus::misconfigured, "misconfigured"},
    });
}

// What a transport saw for one request: the status, and the markers when the probe reads the body.
struct ConnectivityObservation {
    int statusCode = 0;
    std::optional<ConnectivityBodyMarkers> bodyMarkers;
    friend bool operator==(const ConnectivityObservation&, const ConnectivityObservation&) = default;
};

struct ConnectivityResult {
    static constexpr std::size_t maximumCredentialCharacters = 64;

    std::string credential;
    ConnectivityStatus status = ConnectivityStatus::misconfigured;
    std::optional<std::int64_t> providerStatusCode;
    BridgeDate checkedAt{};
    std::optional<std::string> probeSource;
    std::optional<std::string> manifestDigest;
    std::optional<std::string> note;

    // The credential name is cut to its first 64 user-perceived characters.
    static ConnectivityResult make(std::string_view credential, ConnectivityStatus status, std::optional<std::int64_t> providerStatusCode,
                                   BridgeDate checkedAt, std::optional<std::string> probeSource, std::optional<std::string> manifestDigest,
                                   std::optional<std::string> note);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ConnectivityResult;
        return std::make_tuple(field("credential", &R::credential), field("status", &R::status),
                               field("providerStatusCode", &R::providerStatusCode), field("checkedAt", &R::checkedAt),
                               field("probeSource", &R::probeSource), field("manifestDigest", &R::manifestDigest), field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // "credential", "status" and "checkedAt" required; the name is not cut. Throws DocumentError.
    static ConnectivityResult decode(const nlohmann::json& json);
    friend bool operator==(const ConnectivityResult&, const ConnectivityResult&) = default;
};

// Request headers, one of which may carry a credential: every value is wiped when they go.
struct ProbeHeaders {
    std::vector<std::pair<std::string, std::string>> entries;

    ProbeHeaders() = default;
    ProbeHeaders(ProbeHeaders&&) noexcept = default;
    ProbeHeaders& operator=(ProbeHeaders&&) noexcept = default;
    ~ProbeHeaders();

    // One header: the name, and the prefix followed by the value.
    static ProbeHeaders credentialHeader(const std::string& name, std::string_view prefix, const SecretBytes& value);
};

// The prover's transport.
class HTTPStatusProbing {
public:
    virtual ~HTTPStatusProbing() = default;
    // Sends one request with these headers and no body and returns its HTTP status; throws when
    // no HTTP answer came.
    virtual int statusCode(const std::string& method, const std::string& url, ProbeHeaders headers) const = 0;
    // Sends the probe's request with the value placed as the probe says. This default serves
    // header-only probes through statusCode and refuses body-aware ones (CredentialError::io),
    // since such a transport can neither send a form nor read a body.
    virtual ConnectivityObservation observe(const ConnectivityProbe& probe, const std::string& url, const SecretBytes& value) const;
};

// The transport on the platform HTTP client. Header-only probes go on the given session, with a
// redirect followed only while it stays on the same https host and port (a custom header would
// otherwise travel to whatever host a redirect names); body-aware probes go on a session of their
// own that follows no redirect, whose 3xx answer is what gets classified.
class HTTPSessionStatusProbe final : public HTTPStatusProbing {
public:
    static constexpr std::size_t maxBodyBytes = 65536;
    static constexpr std::size_t maximumRedirects = 5;
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    explicit HTTPSessionStatusProbe(const HTTPSession& session, std::chrono::milliseconds timeout = defaultTimeout)
        : session_(session), timeout_(timeout) {}

    int statusCode(const std::string& method, const std::string& url, ProbeHeaders headers) const override;
    ConnectivityObservation observe(const ConnectivityProbe& probe, const std::string& url, const SecretBytes& value) const override;

private:
    const HTTPSession& session_;
    std::chrono::milliseconds timeout_;
};

class ConnectivityProver {
public:
    explicit ConnectivityProver(std::shared_ptr<const HTTPStatusProbing> transport) : transport_(std::move(transport)) {}

    // At most one request (plus same-host redirects of a header-only probe). Never throws: no
    // probe, a url that does not parse or an empty value is misconfigured and sends nothing; a
    // failed request is unreachable, its error dropped. `probeSource` and `manifestDigest` come
    // from where the probe was found (OperatorLivenessProbeSource), none for a scope probe.
    ConnectivityResult prove(std::string_view credentialName, const SecretBytes& value, const std::optional<ConnectivityProbe>& probe,
                             std::optional<std::string> probeSource, std::optional<std::string> manifestDigest,
                             BridgeDate now) const noexcept;

    // The verdict of one observation under the probe's rules.
    static ConnectivityStatus classify(const ConnectivityProbe& probe, const ConnectivityObservation& observation) noexcept;

private:
    std::shared_ptr<const HTTPStatusProbing> transport_;
};

}  // namespace vantle
