/*
 * Turns one probe and one credential value into a verdict that can be kept without the value.
 * prove() turns away unusable input, hands the rest to the transport's observe(), and passes what
 * was seen to classify(), which does no I/O. A probe that needs only a status goes through
 * statusCode(), which follows same-origin redirects in a loop; one with a form body or a body
 * verdict is sent once on a separate session. Transport failures travel as exceptions up to
 * prove(), which reports them as unreachable. The wiping wrappers clear their buffers on return
 * and on throw alike.
 */
#include "VantleCredentialProofs/Probes/ConnectivityProver.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Probes/ProbeURL.h"
#include "VantleDocuments/ProjectKeyText.h"

#include <algorithm>

namespace vantle {

namespace {

// An empty list matches nothing, so a probe that lists no success statuses can never be found
// reachable.
bool statusIsListed(const std::vector<int>& statuses, int status) noexcept {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// A request whose headers and body may carry a credential, wiped however the request ends.
struct WipedRequest {
    HTTPRequest request;
    WipedRequest() = default;
    WipedRequest(const WipedRequest&) = delete;
    WipedRequest& operator=(const WipedRequest&) = delete;
    // Header names, method and URL are left alone, so a credential may be placed only in a header
    // value or in the body.
    ~WipedRequest() {
        for (auto& [name, value] : request.headers) wipeBytes(value);
        wipeBytes(request.body);
    }
};

// Response bodies may echo what was sent; they are wiped once read.
struct WipedResponse {
    HTTPResponse response;
    WipedResponse() = default;
    WipedResponse(const WipedResponse&) = delete;
    WipedResponse& operator=(const WipedResponse&) = delete;
    ~WipedResponse() { wipeBytes(response.body); }
};

// decision OPR-08
// Whether a redirect may be followed with the credential header: only to the same https host and
// port as the request it answers.
bool staysOnOrigin(const std::string& from, const std::string& to) {
    const auto origin = ProbeURL::parse(from);
    const auto target = ProbeURL::parse(to);
    // Anything doubtful counts as leaving the origin. The caller then keeps the 3xx as its answer.
    if (!origin || !target || target->hasUserInfo) return false;
    return target->scheme == "https" && origin->scheme == "https" && probeHostsEqual(origin->host, target->host) &&
           origin->effectivePort() == target->effectivePort();
}

constexpr std::string_view nonHTTPResponse = "The connectivity probe received a non-HTTP response";

}  // namespace

// A moved-from ProbeHeaders has no entries left to clear, so whoever takes the entries takes over
// the duty to wipe them.
ProbeHeaders::~ProbeHeaders() {
    for (auto& [name, value] : entries) wipeBytes(value);
}

ProbeHeaders ProbeHeaders::credentialHeader(const std::string& name, std::string_view prefix, const SecretBytes& value) {
    ProbeHeaders headers;
    std::string line;
    // No separator is put between the parts, so the prefix must bring its own space: "Bearer " and
    // "abc" give "Bearer abc", ten characters reserved in one go.
    line.reserve(prefix.size() + value.size());
    line.append(prefix);
    line.append(exposedText(value));
    headers.entries.emplace_back(name, std::move(line));
    return headers;
}

ConnectivityResult ConnectivityResult::make(std::string_view credential, ConnectivityStatus status,
                                            std::optional<std::int64_t> providerStatusCode, BridgeDate checkedAt,
                                            std::optional<std::string> probeSource, std::optional<std::string> manifestDigest,
                                            std::optional<std::string> note) {
    return ConnectivityResult{ProjectKeyText::prefix(credential, maximumCredentialCharacters),
                              status,
                              providerStatusCode,
                              checkedAt,
                              std::move(probeSource),
                              std::move(manifestDigest),
                              std::move(note)};
}

ConnectivityResult ConnectivityResult::decode(const nlohmann::json& json) { return DocumentFields::decode<ConnectivityResult>(json); }

ConnectivityObservation HTTPStatusProbing::observe(const ConnectivityProbe& probe, const std::string& url, const SecretBytes& value) const {
    // Refused before any header is built, so nothing is sent. Through prove() this throw ends as
    // unreachable, not as misconfigured.
    if (probe.needsBodyAwareTransport()) {
        throw CredentialError::io(
            "This probe declares a form-encoded credential or a response-body verdict, and this transport can read neither");
    }
    return {statusCode(probe.method, url, ProbeHeaders::credentialHeader(probe.headerName, probe.headerValuePrefix, value)), std::nullopt};
}

int HTTPSessionStatusProbe::statusCode(const std::string& method, const std::string& url, ProbeHeaders headers) const {
    WipedRequest exchange;
    exchange.request.method = method;
    exchange.request.url = url;
    exchange.request.timeout = timeout_;
    exchange.request.headers = std::move(headers.entries);
    // The counter holds the redirects already followed. With a limit of 5 at most six requests go
    // out, and if the sixth also answers 302, that 302 is returned.
    for (std::size_t redirects = 0;; ++redirects) {
        // Declared inside the loop so that each hop's body is wiped before the next request goes
        // out.
        WipedResponse answer;
        answer.response = session_.perform(exchange.request);
        const long status = answer.response.status;
        // Tested on the long, before the narrowing cast below. A status of 0, for instance, ends
        // as an exception and not as an observation.
        if (status < 100 || status > 999) throw CredentialError::io(std::string(nonHTTPResponse));
        const auto& next = answer.response.redirectURL;
        // A 3xx that may not be followed is returned, not thrown: a 302 to another host comes back
        // as 302, which classify() calls reachable only if the probe lists it.
        if (status < 300 || status >= 400 || !next || redirects == maximumRedirects || !staysOnOrigin(exchange.request.url, *next))
            return static_cast<int>(status);
        // next refers into answer, which is destroyed at the end of this pass, so the URL has to
        // be copied now. The next origin check then compares against this hop.
        exchange.request.url = *next;
        // A 303 asks for the result to be fetched with GET; other codes repeat the method. The
        // credential header stays on the request either way, which is why the origin check must
        // come first.
        if (status == 303) exchange.request.method = "GET";
    }
}

ConnectivityObservation HTTPSessionStatusProbe::observe(const ConnectivityProbe& probe, const std::string& url,
                                                        const SecretBytes& value) const {
    if (!probe.needsBodyAwareTransport()) {
        return {statusCode(probe.method, url, ProbeHeaders::credentialHeader(probe.headerName, probe.headerValuePrefix, value)),
                std::nullopt};
    }
    WipedRequest exchange;
    exchange.request.method = probe.method;
    exchange.request.url = url;
    exchange.request.timeout = timeout_;
    // The value goes to one place only: with form authentication no credential header is sent.
    if (probe.formAuthentication) {
        exchange.request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        const SecretBytes body = probe.formAuthentication->encodedBody(value);
        exchange.request.body.assign(body.data(), body.data() + body.size());
    } else {
        exchange.request.headers = std::move(ProbeHeaders::credentialHeader(probe.headerName, probe.headerValuePrefix, value).entries);
    }
    // A session of its own for this one observation, which follows no redirect: a form body or a
    // credential header never travels on to wherever a 3xx points.
    VantleHTTP::Configuration configuration = session_.configuration();
    // Set on a copy of the settings, so the shared session keeps its own redirect behaviour.
    configuration.followRedirects = false;
    const HTTPSession session(configuration);
    WipedResponse answer;
    answer.response = session.perform(exchange.request);
    if (answer.response.status < 100 || answer.response.status > 999) throw CredentialError::io(std::string(nonHTTPResponse));
    ConnectivityObservation observation{static_cast<int>(answer.response.status), std::nullopt};
    if (probe.bodyPredicate) {
        // Only the first 65536 bytes are searched. In a 70000-byte answer, a marker in the last
        // 4464 bytes goes unseen.
        const ByteView body(answer.response.body.data(), std::min(answer.response.body.size(), maxBodyBytes));
        observation.bodyMarkers = probe.bodyPredicate->markers(body);
    }
    return observation;
}

ConnectivityStatus ConnectivityProver::classify(const ConnectivityProbe& probe, const ConnectivityObservation& observation) noexcept {
    if (probe.bodyPredicate) {
        // With a body predicate the order of these tests decides. A 200 whose body carries the
        // unauthorized marker is unauthorized, and a success marker under an unlisted 500 is
        // unreachable. The probe's unauthorizedStatuses are not consulted on this path.
        if (!observation.bodyMarkers) return ConnectivityStatus::unreachable;
        if (observation.bodyMarkers->sourceNotPermitted) return ConnectivityStatus::sourceNotPermitted;
        if (observation.bodyMarkers->unauthorized) return ConnectivityStatus::unauthorized;
        if (observation.bodyMarkers->success && statusIsListed(probe.successStatuses, observation.statusCode))
            return ConnectivityStatus::reachable;
        return ConnectivityStatus::unreachable;
    }
    // A status found in both lists counts as reachable, since the success list is read first.
    if (statusIsListed(probe.successStatuses, observation.statusCode)) return ConnectivityStatus::reachable;
    if (statusIsListed(probe.unauthorizedStatuses, observation.statusCode)) return ConnectivityStatus::unauthorized;
    return ConnectivityStatus::unreachable;
}

ConnectivityResult ConnectivityProver::prove(std::string_view credentialName, const SecretBytes& value,
                                             const std::optional<ConnectivityProbe>& probe, std::optional<std::string> probeSource,
                                             std::optional<std::string> manifestDigest, BridgeDate now) const noexcept {
    auto result = [&](ConnectivityStatus status, std::optional<std::int64_t> code) {
        try {
            return ConnectivityResult::make(credentialName, status, code, now, probeSource, manifestDigest, std::nullopt);
        } catch (...) {
            // If building the result throws, the verdict still goes out, with an empty credential
            // name.
            return ConnectivityResult{std::string(), status, code, now, probeSource, manifestDigest, std::nullopt};
        }
    };
    // The order matters: probe is dereferenced only once it is known to be present.
    if (!probe || value.empty() || !ProbeURL::parse(probe->url)) return result(ConnectivityStatus::misconfigured, std::nullopt);
    try {
        const ConnectivityObservation observation = transport_->observe(*probe, probe->url, value);
        // The provider's status is kept even when the verdict is negative, so an unlisted 500
        // gives unreachable with code 500, while a failed request gives unreachable with no code.
        return result(classify(*probe, observation), observation.statusCode);
    } catch (...) {
        // The error is dropped whole: its text may name the provider's answer, a URL or a header.
        return result(ConnectivityStatus::unreachable, std::nullopt);
    }
}

}  // namespace vantle
