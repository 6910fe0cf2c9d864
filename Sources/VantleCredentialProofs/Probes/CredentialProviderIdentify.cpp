/*
 * Asks a provider which of its credentials a candidate value is, and reports the answer without
 * the value. identify() looks for a usable https URL, sends the candidate through the transport,
 * and sorts the returned status into rejected, recognised or inconclusive. A recognised answer
 * goes to extract(), which reads an id and an optional status from the JSON body and refuses to
 * print text that is too long or resembles a credential. The catalog supplies the endpoint,
 * header, status lists and JSON pointers that drive all of this.
 */
#include "VantleCredentialProofs/Probes/CredentialProviderIdentify.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Probes/OperatorJSONPointer.h"
#include "VantleCredentialProofs/Probes/ProbeURL.h"
#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"
#include "VantleDocuments/ParsedDocument.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>

namespace vantle {

namespace {

bool statusListed(const std::vector<int>& statuses, int status) noexcept {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// The id and reported status stay empty here, so the outcomes built this way cannot carry provider
// text from the body.
CredentialProviderIdentity providerIdentity(std::string status, const CredentialProviderIdentifyProbe& probe,
                                            std::optional<std::int64_t> httpStatus, std::string note) {
    return CredentialProviderIdentity{std::move(status), probe.provider, std::nullopt, std::nullopt, httpStatus, std::move(note)};
}

// The reason is pasted between two sentences, so it must end with its own full stop.
CredentialProviderIdentity refusedExtraction(const CredentialProviderIdentifyProbe& probe, int status, std::string_view reason) {
    return providerIdentity("extraction-refused", probe, status,
                            "The provider recognised the value (HTTP " + std::to_string(status) + "), but " + std::string(reason) +
                                " The value is identified as a live " + probe.provider + " credential; its id was not printed.");
}

// A reported text that may be printed: at most 128 characters and not shaped like a value.
bool printable(const std::string& text) {
    // Validity is tested first, so the character count sees only well-formed text.
    return Unicode::isValidUTF8(text) && Unicode::graphemeCount(text) <= CredentialProviderIdentifier::maxExtractedLength &&
           !ValueShapedText::refusal(text);
}

}  // namespace

const std::vector<CredentialProviderIdentifyProbe>& CredentialProviderIdentifyCatalog::all() {
    // Built once on first use and kept for the life of the program, so references to it stay
    // valid.
    static const std::vector<CredentialProviderIdentifyProbe> probes = {
        {"cloudflare",
         "https://api.cloudflare.com/client/v4/user/tokens/verify",
         "Authorization",
         "Bearer ",
         {200},
         {401, 403},
         "/result/id",
         "/result/status"},
    };
    return probes;
}

std::vector<std::string> CredentialProviderIdentifyCatalog::providerNames() {
    std::vector<std::string> names;
    for (const auto& probe : all()) names.push_back(probe.provider);
    return names;
}

std::optional<CredentialProviderIdentifyProbe> CredentialProviderIdentifyCatalog::probe(std::string_view provider) {
    for (const auto& probe : all()) {
        // The comparison is exact: "Cloudflare" does not find "cloudflare".
        if (probe.provider == provider) return probe;
    }
    return std::nullopt;
}

IdentifyAnswer HTTPSessionIdentifyProbe::perform(const std::string& url, ProbeHeaders headers) const {
    HTTPRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = timeout_;
    request.headers = std::move(headers.entries);
    // Declared after request, so it runs while request is still alive, also when perform throws.
    struct Wipe {
        HTTPRequest& request;
        ~Wipe() {
            for (auto& [name, value] : request.headers) wipeBytes(value);
        }
    } wipe{request};
    // A session of its own that follows no redirect: the candidate never travels on to wherever a
    // 3xx points.
    VantleHTTP::Configuration configuration = VantleHTTP::configuration();
    configuration.followRedirects = false;
    // Raises the session's limit where it is shorter than this probe's and leaves a longer one: 10
    // s against 15 s becomes 15 s, 60 s stays 60 s.
    configuration.requestTimeout = std::max(configuration.requestTimeout, timeout_);
    HTTPResponse response = HTTPSession(configuration).perform(request);
    if (response.status < 100 || response.status > 999) {
        wipeBytes(response.body);
        throw CredentialError::io("The identify probe received a non-HTTP response");
    }
    if (response.body.size() > maxBodyBytes) {
        // The tail is wiped before the resize, because shrinking only changes the length and would
        // leave those bytes in the buffer. JSON cut off here no longer parses, and extract() then
        // refuses it.
        wipeBytes(response.body.data() + maxBodyBytes, response.body.size() - maxBodyBytes);
        response.body.resize(maxBodyBytes);
    }
    return IdentifyAnswer(static_cast<int>(response.status), std::move(response.body));
}

CredentialProviderIdentity CredentialProviderIdentifier::extract(ByteView body, const CredentialProviderIdentifyProbe& probe, int status,
                                                                 const SecretBytes* candidate) {
    // An answer may echo the candidate anywhere: its strings are overwritten before the tree is freed.
    ParsedDocument::WipedTree parsed;
    try {
        parsed.tree = BridgeJSON::decode(body);
    } catch (const std::exception&) {
        return refusedExtraction(probe, status, "its response was not readable JSON.");
    }
    // A bare number or string is valid JSON but has no members for the pointers to reach.
    if (!parsed.tree.is_object() && !parsed.tree.is_array()) return refusedExtraction(probe, status, "its response was not readable JSON.");
    // A missing member and one that is not a string both give nullopt, so a numeric id is treated
    // as absent.
    auto textAt = [&](const std::string& pointer) -> std::optional<std::string> {
        try {
            const nlohmann::json& found = OperatorJSONPointer::resolve(pointer, parsed.tree);
            if (found.is_string()) return found.get<std::string>();
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    std::optional<std::string> id = textAt(probe.idPointer);
    std::optional<std::string> reported = textAt(probe.statusPointer);
    // Clears the working copies on every way out. It is declared after both texts, so it is
    // destroyed before them.
    struct WipeTexts {
        std::optional<std::string>& a;
        std::optional<std::string>& b;
        ~WipeTexts() {
            if (a) wipeBytes(*a);
            if (b) wipeBytes(*b);
        }
    } wipeTexts{id, reported};
    if (!id) return refusedExtraction(probe, status, "the id field was missing or not a string.");
    auto echoes = [&](const std::string& text) {
        // The search is for the candidate anywhere inside the text, not for equality. The empty
        // test is needed because an empty string is found in any text, which would refuse every
        // answer.
        return candidate != nullptr && !candidate->empty() && text.find(exposedText(*candidate)) != std::string::npos;
    };
    if (!printable(*id) || echoes(*id))
        return refusedExtraction(probe, status, "the reported id was too long or looked like a credential value.");
    // The status is optional, but one that is present and unprintable refuses the whole answer,
    // even when the id was fine.
    if (reported && (!printable(*reported) || echoes(*reported)))
        return refusedExtraction(probe, status, "the reported status looked like a credential value.");
    std::string note = "The provider identifies this value as " + probe.provider + " credential " + *id;
    if (reported) note += ", status " + *reported;
    note += ". Cross-reference the id against the provider's own token list \u2014 no human read the value.";
    // The id and status are copied into the result before wipeTexts runs, so the caller receives
    // intact text.
    return CredentialProviderIdentity{"identified", probe.provider, *id, reported, status, std::move(note)};
}

CredentialProviderIdentity CredentialProviderIdentifier::identify(const SecretBytes& candidate,
                                                                  const CredentialProviderIdentifyProbe& probe) const noexcept {
    try {
        const auto url = ProbeURL::parse(probe.url);
        // An empty candidate stops here too, before any request is made.
        if (!url || url->scheme != "https" || candidate.empty()) {
            return providerIdentity("unreachable", probe, std::nullopt, "The compiled probe URL is not a usable https endpoint.");
        }
        std::optional<IdentifyAnswer> answer;
        // The inner try keeps transport failures apart from later ones: an exception while reading
        // the answer reaches the outer handler and gets the other note.
        try {
            answer = transport_->perform(probe.url, ProbeHeaders::credentialHeader(probe.headerName, probe.headerValuePrefix, candidate));
        } catch (...) {
            // The failure's own text is dropped: it may quote the answer, the URL or a header.
            return providerIdentity(
                "unreachable", probe, std::nullopt,
                "The provider could not be reached, so this value is unidentified \u2014 not proven invalid. An unreached probe is not a "
                "negative.");
        }
        // The rejected list is read first, so a status in both lists counts as rejected.
        if (statusListed(probe.rejectedStatuses, answer->status)) {
            return providerIdentity("rejected", probe, answer->status,
                                    "The provider rejected this value: it is not a valid " + probe.provider +
                                        " credential (or no longer one).");
        }
        if (statusListed(probe.successStatuses, answer->status)) return extract(answer->body, probe, answer->status, &candidate);
        // With the cloudflare entry a 429 or a 500 lands here, as does a 302 that was not
        // followed. The status code is kept to tell this case from a provider that was never
        // reached.
        return providerIdentity("unreachable", probe, answer->status,
                                "The provider returned an unexpected status, so identification is inconclusive.");
    } catch (...) {
        return CredentialProviderIdentity{"unreachable", probe.provider, std::nullopt,
                                          std::nullopt,  std::nullopt,   "The identify probe did not complete."};
    }
}

}  // namespace vantle
