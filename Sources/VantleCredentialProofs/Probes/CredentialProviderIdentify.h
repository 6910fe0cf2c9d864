#pragma once

// Provider identify: the candidate value goes once, in one request header, to the provider's
// identify endpoint, and of the answer only the provider's own id and status for the credential
// survive, each only when short and not shaped like a credential. The value is never written into
// an identity, a note or an error, and a redirect is never followed with it.
//
// New callers: CredentialProviderIdentifyCatalog::probe for a compiled probe (else a trusted
// manifest's ProviderProbeManifest::probe), then CredentialProviderIdentifier with a
// HTTPSessionIdentifyProbe and identify().

#include "VantleCredentialProofs/Probes/ConnectivityProver.h"
#include "VantleCredentialProofs/Probes/CredentialIdentifySweep.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

struct CredentialProviderIdentifyProbe {
    std::string provider;
    std::string url;
    std::string headerName;
    std::string headerValuePrefix;
    std::vector<int> successStatuses;
    std::vector<int> rejectedStatuses;
    std::string idPointer;
    std::string statusPointer;
    friend bool operator==(const CredentialProviderIdentifyProbe&, const CredentialProviderIdentifyProbe&) = default;
};

namespace CredentialProviderIdentifyCatalog {
// The compiled probes, in catalog order, built once.
const std::vector<CredentialProviderIdentifyProbe>& all();
std::vector<std::string> providerNames();
// The first compiled probe whose provider equals the name exactly (letter case counts).
std::optional<CredentialProviderIdentifyProbe> probe(std::string_view provider);
}  // namespace CredentialProviderIdentifyCatalog

// One identify request's answer.
struct IdentifyAnswer {
    int status = 0;
    Bytes body;
    IdentifyAnswer() = default;
    IdentifyAnswer(int status, Bytes body) : status(status), body(std::move(body)) {}
    IdentifyAnswer(IdentifyAnswer&&) noexcept = default;
    IdentifyAnswer& operator=(IdentifyAnswer&&) noexcept = default;
    // The body may echo the candidate.
    ~IdentifyAnswer() { wipeBytes(body); }
};

class HTTPIdentifyProbing {
public:
    virtual ~HTTPIdentifyProbing() = default;
    // One GET with these headers; throws when no HTTP answer came.
    virtual IdentifyAnswer perform(const std::string& url, ProbeHeaders headers) const = 0;
};

// The transport on the platform HTTP client: GET, its own time limit, a session of its own that
// keeps nothing and follows no redirect (the 3xx answer is the result), the body cut to 65536
// bytes.
class HTTPSessionIdentifyProbe final : public HTTPIdentifyProbing {
public:
    static constexpr std::size_t maxBodyBytes = 65536;
    explicit HTTPSessionIdentifyProbe(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    IdentifyAnswer perform(const std::string& url, ProbeHeaders headers) const override;

private:
    std::chrono::milliseconds timeout_;
};

class CredentialProviderIdentifier {
public:
    static constexpr std::size_t maxExtractedLength = 128;

    explicit CredentialProviderIdentifier(std::shared_ptr<const HTTPIdentifyProbing> transport) : transport_(std::move(transport)) {}

    // Never throws: every failure is an identity ("unreachable" when no usable answer came).
    CredentialProviderIdentity identify(const SecretBytes& candidate, const CredentialProviderIdentifyProbe& probe) const noexcept;
    // The identity a success answer gives: "identified" with the id and status read at the
    // probe's pointers, or "extraction-refused" when the body is no JSON, the id is missing, or
    // either is too long or value-shaped, or holds the candidate itself (an answer that echoes
    // what it was sent must not carry it into the output, however short it is).
    static CredentialProviderIdentity extract(ByteView body, const CredentialProviderIdentifyProbe& probe, int status,
                                              const SecretBytes* candidate = nullptr);

private:
    std::shared_ptr<const HTTPIdentifyProbing> transport_;
};

}  // namespace vantle
