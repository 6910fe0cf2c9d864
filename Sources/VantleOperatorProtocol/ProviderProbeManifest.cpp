/*
 * Reads, checks and fingerprints the recipes that say where a credential may be sent, and turns an
 * accepted one into a probe that can be run. Outside bytes pass a size limit, a strict read
 * against the known member names, decoding and then the rules, in that order. The digest is taken
 * over the decoded fields and ties an approval to one exact recipe. The conversions to probes read
 * the same fields and depend on the recipe's kind, while the prompt text puts the destination and
 * the fixed fields in front of the person who approves.
 */
#include "VantleOperatorProtocol/ProviderProbeManifest.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Probes/ProbeURL.h"
#include "VantleOperatorProtocol/ProviderRegistrationRecord.h"
#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <limits>

namespace vantle {

namespace {

constexpr std::int64_t manifestIdentifierCharacters = 64;

[[noreturn]] void refuseManifest(std::string message) { throw CredentialError::invalid(std::move(message)); }

// The member names a manifest may hold. They have to stay in step with fields(): a member added
// only there would be refused by parse as unknown.
constexpr std::array<std::string_view, 16> manifestMembers = {
    "schemaVersion",
    "provider",
    "host",
    "url",
    "headerName",
    "headerValuePrefix",
    "successStatuses",
    "rejectedStatuses",
    "idPointer",
    "statusPointer",
    "kind",
    "credentialFormField",
    "fixedFields",
    "liveWhenBodyContains",
    "rejectedWhenBodyContains",
    "sourceNotPermittedWhenBodyContains",
};

// Counts graphemes, not bytes, so a letter built from a base and a combining accent counts as one
// against the limits below.
std::size_t manifestCharacters(std::string_view text) { return Unicode::graphemeCount(text); }

}  // namespace

std::vector<int> ProviderProbeStatusList::read(const nlohmann::json& object, std::string_view key) {
    std::vector<int> statuses;
    for (const auto& element : BridgeJSON::requiredArray(object, key)) {
        const std::int64_t status = BridgeJSON::integerValue(element);
        // Checked before narrowing: 4294967496 is 2^32 + 200 and could otherwise turn into the
        // plausible status 200. Whether the number is a sensible HTTP status is left to
        // validate().
        if (status < std::numeric_limits<int>::min() || status > std::numeric_limits<int>::max())
            throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
        statuses.push_back(static_cast<int>(status));
    }
    return statuses;
}

ProviderProbeManifest ProviderProbeManifest::parse(ByteView bytes) {
    // Tested before any JSON is read, so oversized input costs no parsing; exactly maxBytes is
    // still accepted.
    if (bytes.size() > maxBytes) refuseManifest("The probe manifest is too large");
    // Unknown members must be caught here, because decode does not look at them and they would
    // vanish without notice.
    const nlohmann::json document = ValueFreeDocument::readObject<CredentialError>(bytes, "probe manifest", manifestMembers);
    ProviderProbeManifest manifest = decode(document);
    manifest.validate();
    return manifest;
}

ProviderProbeManifest ProviderProbeManifest::parseApproved(ByteView bytes, std::string_view previewedDigest) {
    ProviderProbeManifest manifest = parse(bytes);
    // Both digests come from decoded fields, so reformatting the file between preview and approval
    // passes, while a changed url or status list is refused.
    if (manifest.digest() != previewedDigest) {
        refuseManifest("The probe manifest changed after it was validated \u2014 its digest no longer matches. Re-run the command.");
    }
    return manifest;
}

void ProviderProbeManifest::validate() const {
    if (schemaVersion != schemaVersionLabel) refuseManifest("Unsupported probe manifest schema '" + schemaVersion + "'");
    if (!AgentGrammar::isIdentifier(provider, manifestIdentifierCharacters))
        refuseManifest("A manifest provider must be a plain identifier");
    if (headerName.empty() || manifestCharacters(headerName) > 64) refuseManifest("The manifest header name is invalid");

    const bool anyBodyMarker = liveWhenBodyContains || rejectedWhenBodyContains || sourceNotPermittedWhenBodyContains;
    // A manifest without a kind is held to the identify rules, so it needs both pointers and may
    // not hold body markers.
    if (effectiveKind() == Kind::identify) {
        if (!idPointer || !statusPointer) refuseManifest("An identify manifest must declare idPointer and statusPointer");
        if (!idPointer->starts_with('/') || !statusPointer->starts_with('/'))
            refuseManifest("Extraction pointers must be RFC 6901 pointers starting with '/'");
        if (anyBodyMarker) {
            refuseManifest(
                "Body-substring verdicts belong to a liveness manifest; an identify manifest reports what the provider says, it does not "
                "judge it");
        }
    } else {
        if (idPointer || statusPointer) {
            refuseManifest(
                "A liveness manifest may not extract body fields \u2014 it answers with a status, because a response body can carry other "
                "secrets");
        }
        // The live marker needs at least one rejection marker beside it; an empty list counts as
        // none. The list for sources that are not permitted stays optional.
        if (liveWhenBodyContains && (!rejectedWhenBodyContains || rejectedWhenBodyContains->empty())) {
            refuseManifest(
                "A manifest that reads a live verdict from the body must also declare what a rejection looks like \u2014 otherwise a "
                "rejected key is only ever 'unproven'");
        }
        // The opposite case tests presence alone, so even an empty rejection list is refused when
        // no live marker is declared.
        if (!liveWhenBodyContains && (rejectedWhenBodyContains || sourceNotPermittedWhenBodyContains)) {
            refuseManifest(
                "A manifest that reads rejections from the body must also declare liveWhenBodyContains, or nothing could ever be reported "
                "live");
        }
    }

    // Gathers the markers of all three members so that one length rule covers them. The views
    // point into this manifest's own strings, which outlive the loop.
    std::vector<std::string_view> markers;
    if (liveWhenBodyContains) markers.push_back(*liveWhenBodyContains);
    for (const auto* list : {&rejectedWhenBodyContains, &sourceNotPermittedWhenBodyContains}) {
        if (*list) markers.insert(markers.end(), (*list)->begin(), (*list)->end());
    }
    for (std::string_view marker : markers) {
        const std::size_t length = manifestCharacters(marker);
        // An empty marker would be found in every body and so decide the verdict by itself.
        if (length < 1 || length > 128) refuseManifest("A body marker must be between 1 and 128 characters");
    }

    if (!credentialFormField) {
        // Presence counts here too: an empty fixedFields object is refused when there is no form
        // field for the credential.
        if (fixedFields) refuseManifest("Fixed fields exist to accompany a form-encoded credential; declare credentialFormField");
    } else {
        if (!AgentGrammar::isIdentifier(*credentialFormField, manifestIdentifierCharacters))
            refuseManifest("The credential form field must be a plain identifier");
        if (fixedFields) {
            // Eight fields pass and nine are refused.
            if (fixedFields->size() > maxFixedFields) {
                refuseManifest("A manifest may declare at most " + std::to_string(maxFixedFields) +
                               " fixed fields \u2014 a liveness recipe is a handful of parameters, not a form poster");
            }
            for (const auto& [name, value] : *fixedFields) {
                if (!AgentGrammar::isIdentifier(name, manifestIdentifierCharacters))
                    refuseManifest("A fixed field name must be a plain identifier");
                const std::size_t length = manifestCharacters(value);
                if (length < 1 || length > 256) refuseManifest("A fixed field value must be 1 to 256 characters");
                // Fixed values are stored with the recipe and shown in the prompt, so text that
                // looks like a credential is turned away. The message names the field and leaves
                // its value out.
                if (const auto reason = ValueShapedText::refusal(value)) {
                    refuseManifest("The fixed field '" + name + "' was refused because " + *reason +
                                   ". A manifest carries destinations and shapes; the credential arrives at probe time");
                }
            }
            // Otherwise the same form name would stand for both the credential and a constant.
            if (!fixedFields->empty() && fixedFields->contains(*credentialFormField))
                refuseManifest("The credential field may not also be declared as a fixed field");
        }
    }

    // The two host checks look at the declared host, which is the text a person reads when
    // approving. The url is tied to that host further down.
    if (isUnreadableNumericHost(host)) {
        refuseManifest(
            "A numeric probe host must be written as four decimal numbers from 0 to 255 without leading zeros, so the "
            "approved destination reads as the address reached");
    }
    if (isIPv4InIPv6Host(host)) {
        refuseManifest(
            "An IPv6 probe host may not hold an IPv4 address (::ffff:\u2026 or ::\u2026); write the IPv4 address as four decimal "
            "numbers, so the approved destination reads as the address reached");
    }
    const auto parsed = ProbeURL::parse(url);
    if (!parsed) refuseManifest("The manifest url is not a valid URL");
    if (parsed->scheme != "https") refuseManifest("A probe url must be https \u2014 a secret must never travel in the clear");
    if (parsed->hasUserInfo) refuseManifest("A probe url may not carry userinfo");
    // The prompt shows the declared host while the probe uses the url, so a mismatch would send
    // the credential somewhere other than the approved place.
    if (!probeHostsEqual(parsed->host, host)) {
        refuseManifest("The manifest url host (" + parsed->host + ") must equal the declared host (" + host +
                       "), so the approved destination and the actual destination cannot diverge");
    }
    // Either character is refused anywhere in the url, so a path such as /v1/{id} fails.
    if (url.find_first_of("{$") != std::string::npos)
        refuseManifest("A probe url is a fixed string \u2014 it may not template a value into the path or query");

    auto inRange = [](int status) { return status >= 100 && status <= 599; };
    // The emptiness test is needed because all_of is true for an empty list. A recipe must name at
    // least one success status, while its rejected list may be empty. Both 100 and 599 are
    // allowed.
    if (successStatuses.empty() || !std::all_of(successStatuses.begin(), successStatuses.end(), inRange) ||
        !std::all_of(rejectedStatuses.begin(), rejectedStatuses.end(), inRange)) {
        refuseManifest("Manifest status codes are out of range");
    }
}

// Computed afresh from the current fields on each call. Renaming a member in fields() changes the
// encoded text, so digests recorded earlier would no longer match.
std::string ProviderProbeManifest::digest() const { return "sha256:" + Hex::encode(Sha256::hash(BridgeJSON::encode(toJSON()))); }

std::optional<CredentialProviderIdentifyProbe> ProviderProbeManifest::probe() const {
    // The pointers are checked again because the fields are public and a manifest can be built
    // without validate(); dereferencing an absent one would be undefined.
    if (effectiveKind() != Kind::identify || !idPointer || !statusPointer) return std::nullopt;
    return CredentialProviderIdentifyProbe{provider,         url,        headerName,    headerValuePrefix, successStatuses,
                                           rejectedStatuses, *idPointer, *statusPointer};
}

std::optional<ConnectivityProbe> ProviderProbeManifest::livenessProbe() const {
    if (kind != Kind::liveness) return std::nullopt;
    // The method follows from the form field: POST when the credential goes in a form, GET
    // otherwise. Form authentication and the body predicate are added below only when declared.
    ConnectivityProbe probe{method(), url, headerName, headerValuePrefix, successStatuses, rejectedStatuses, std::nullopt, std::nullopt};
    if (credentialFormField)
        probe.formAuthentication =
            ConnectivityFormAuthentication{*credentialFormField, fixedFields.value_or(std::map<std::string, std::string>{})};
    // Without a live marker no predicate is set, and the verdict rests on the status lists alone.
    if (liveWhenBodyContains) {
        probe.bodyPredicate =
            ConnectivityBodyPredicate{*liveWhenBodyContains, rejectedWhenBodyContains.value_or(std::vector<std::string>{}),
                                      sourceNotPermittedWhenBodyContains.value_or(std::vector<std::string>{})};
    }
    return probe;
}

BridgeJSONValue ProviderProbeRegistration::toJSON() const { return ProviderRegistrationRecord::toJSON(*this); }

ProviderProbeRegistration ProviderProbeRegistration::decode(const nlohmann::json& json) {
    return ProviderRegistrationRecord::decode<ProviderProbeRegistration>(json);
}

std::string ProviderProbeRegistrationPrompt::reason(const ProviderProbeManifest& manifest) {
    // The person approves the place the credential goes: a port other than https's own is part of it.
    std::string destination = manifest.host;
    // A url on port 8443 is shown as the host followed by :8443, while port 443 is left out. A url
    // that does not parse leaves the host by itself.
    if (const std::optional<ProbeURL> url = ProbeURL::parse(manifest.url); url && url->effectivePort() != "443")
        destination += ":" + url->effectivePort();
    std::string text =
        "Allow Vantle to test " + manifest.provider + " credentials by sending them to " + destination + " \u2014 read-only, no changes.";
    if (manifest.fixedFields && !manifest.fixedFields->empty()) {
        std::string listed;
        // The map is ordered by name, so the same recipe gives the same sentence, for example
        // "a=1, b=2".
        for (const auto& [name, value] : *manifest.fixedFields) listed += (listed.empty() ? "" : ", ") + name + "=" + value;
        text += " It asks exactly one thing: " + listed + ".";
    }
    text += " Approving trusts this exact recipe; a changed recipe will ask again.";
    return text;
}

}  // namespace vantle
