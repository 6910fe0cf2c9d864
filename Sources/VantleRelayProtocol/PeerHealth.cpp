/*
 * Translates a PeerHealth report to and from capability tokens, and to and from a JSON object. For
 * tokens, one table of keys drives both directions: capabilityTokens walks it and asks valueText
 * for each value, while from looks each key up in it and hands the value to apply. Cleaning of
 * versions and failure domains happens only when tokens are written; reading stores the text as it
 * came. The JSON path uses the field table in the header instead and passes through none of these
 * helpers.
 */
#include "VantleRelayProtocol/PeerHealth.h"

#include "VantlePlatform/Text/JoinedText.h"
#include "VantlePlatform/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <string>

namespace vantle {

namespace {

// A version text on the wire: numbers, "." and "-" only, at most this many characters. Build
// strings such as "1.2.3 (45)" lose their letters and spaces.
constexpr std::size_t versionTextLimit = 24;

// Characters are dropped, not replaced, so neighbouring numbers can run together: "1.2.3 (45)"
// becomes "1.2.345". A text that is not valid UTF-8, or has nothing to keep, gives an empty
// result, and capabilityTokens then sends no token for it.
std::string cleanedVersion(std::string_view text) {
    const auto scalars = Unicode::decodeUTF8(text);
    if (!scalars) return {};
    std::u32string kept;
    for (char32_t scalar : *scalars) {
        // Counts kept characters, not bytes or characters read, so dropped letters use up none of
        // the limit. Numeric characters outside ASCII are kept too, so the encoded text can be
        // longer than 24 bytes.
        if (kept.size() == versionTextLimit) break;
        if (scalar == U'.' || scalar == U'-' || Unicode::hasNumericType(scalar)) kept.push_back(scalar);
    }
    return Unicode::encodeUTF8(kept);
}

std::string flagText(bool value) { return value ? "1" : "0"; }

// A decimal integer with an optional leading sign; nothing for an empty text, any other
// character, or a value outside 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // std::from_chars accepts a leading "-" but not "+", so the plus is removed by hand. The
    // second sign test is needed because "+-7" would otherwise shrink to "-7" and parse.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // Parsing has to consume the whole text: "12a" stops at the "a" and gives nothing, and
    // 9223372036854775808, one above the 64-bit maximum, reports an error.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The keys a report can use on the wire. A new one needs a row in enumNames, a case in valueText
// and a case in apply; without the row it is neither sent nor recognised.
enum class Token {
    v,
    inst,
    agent,
    agentup,
    grants,
    exp,
    tun,
    upchk,
    upavail,
    perms,
    memmb,
    uptarget,
    upfaildom,
    upfailcode,
    rlogin,
    assist,
    awake,
    build,
    prof,
    assisthold,
    updecline,
    tunfault,
    tray
};

// Row order is the order in which capabilityTokens writes, and the texts are the keys other builds
// look for, so renaming one makes them ignore that fact.
constexpr auto enumNames(Token) {
    return std::to_array<EnumName<Token>>({
        {Token::v, "v"},
        {Token::inst, "inst"},
        {Token::agent, "agent"},
        {Token::agentup, "agentup"},
        {Token::grants, "grants"},
        {Token::exp, "exp"},
        {Token::tun, "tun"},
        {Token::upchk, "upchk"},
        {Token::upavail, "upavail"},
        {Token::perms, "perms"},
        {Token::memmb, "memmb"},
        {Token::uptarget, "uptarget"},
        {Token::upfaildom, "upfaildom"},
        {Token::upfailcode, "upfailcode"},
        {Token::rlogin, "rlogin"},
        {Token::assist, "assist"},
        {Token::awake, "awake"},
        {Token::build, "build"},
        {Token::prof, "prof"},
        {Token::assisthold, "assisthold"},
        {Token::updecline, "updecline"},
        {Token::tunfault, "tunfault"},
        {Token::tray, "tray"},
    });
}

// Empty pieces are skipped, so "a,,b," gives "a" and "b". An empty value gives an empty list, not
// an absent one. A comma always separates, so an entry cannot carry one.
std::vector<std::string> splitProfile(std::string_view value) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = value.find(',', start);
        const std::size_t stop = comma == std::string_view::npos ? value.size() : comma;
        if (stop > start) entries.emplace_back(value.substr(start, stop - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return entries;
}

// The value text of one fact, or nothing when the fact is absent.
std::optional<std::string> valueText(const PeerHealth& health, Token token) {
    auto integer = [](const std::optional<std::int64_t>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        return std::to_string(*value);
    };
    // A reported false becomes "0" and is still sent; only an absent flag gives no token.
    auto flag = [](const std::optional<bool>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        return flagText(*value);
    };
    auto version = [](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        return cleanedVersion(*value);
    };
    // Generic so that the build kind and the various reasons, which are different enum types,
    // share one path to their wire names.
    auto named = [](const auto& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        return std::string(rawValue(*value));
    };
    switch (token) {
    case Token::v: return version(health.appVersion);
    case Token::inst: return integer(health.appInstanceCount);
    case Token::agent: return flag(health.assistAgentInstalled);
    case Token::agentup: return flag(health.assistAgentLoaded);
    case Token::grants: return integer(health.activeGrantCount);
    case Token::exp: return integer(health.earliestGrantExpiryUnix);
    case Token::tun: return flag(health.tunnelUp);
    case Token::upchk: return integer(health.lastUpdateCheckUnix);
    case Token::upavail: return flag(health.updateAvailable);
    case Token::perms: return flag(health.permissionsGranted);
    case Token::memmb: return integer(health.footprintMB);
    case Token::uptarget: return version(health.updateTargetVersion);
    case Token::upfaildom:
        if (!health.updateFailureDomain) return std::nullopt;
        // Compares the whole domain name. Anything unlisted, even an empty text, goes out as
        // "Other", so the receiver still learns that a failure had a domain.
        if (PeerHealth::publishableErrorDomains().contains(*health.updateFailureDomain)) return *health.updateFailureDomain;
        return std::string("Other");
    case Token::upfailcode: return integer(health.updateFailureCode);
    case Token::rlogin: return flag(health.remoteLoginOn);
    case Token::assist: return flag(health.assistServerUp);
    case Token::awake: return flag(health.keptAwake);
    case Token::build: return named(health.buildKind);
    // An empty list joins to an empty text and so sends no token; the receiver cannot tell it from
    // a profile that was not reported.
    case Token::prof:
        if (!health.useProfile) return std::nullopt;
        return joined(*health.useProfile, ",");
    case Token::assisthold: return named(health.assistHoldReason);
    case Token::updecline: return named(health.updateDeclineReason);
    case Token::tunfault: return named(health.assistTunnelFault);
    case Token::tray: return flag(health.trayRunning);
    }
    return std::nullopt;
}

// Overwrites the fact whatever it held before. A number that does not parse, or a name that
// matches no case, clears it, so "inst=2" followed by "inst=x" leaves the count absent.
void apply(PeerHealth& health, Token token, std::string_view value) {
    // Worked out for every key but used only by the yes-or-no facts. Any value other than "1"
    // counts as a reported false, including an empty one or "true".
    const bool flag = value == "1";
    switch (token) {
    case Token::v: health.appVersion = std::string(value); break;
    case Token::inst: health.appInstanceCount = parseInteger(value); break;
    case Token::agent: health.assistAgentInstalled = flag; break;
    case Token::agentup: health.assistAgentLoaded = flag; break;
    case Token::grants: health.activeGrantCount = parseInteger(value); break;
    case Token::exp: health.earliestGrantExpiryUnix = parseInteger(value); break;
    case Token::tun: health.tunnelUp = flag; break;
    case Token::upchk: health.lastUpdateCheckUnix = parseInteger(value); break;
    case Token::upavail: health.updateAvailable = flag; break;
    case Token::perms: health.permissionsGranted = flag; break;
    case Token::memmb: health.footprintMB = parseInteger(value); break;
    case Token::uptarget: health.updateTargetVersion = std::string(value); break;
    // Stored as received, without a look at publishableErrorDomains; that filter works only on the
    // sending side, so readers may meet names outside the list.
    case Token::upfaildom: health.updateFailureDomain = std::string(value); break;
    case Token::upfailcode: health.updateFailureCode = parseInteger(value); break;
    case Token::rlogin: health.remoteLoginOn = flag; break;
    case Token::assist: health.assistServerUp = flag; break;
    case Token::awake: health.keptAwake = flag; break;
    case Token::build: health.buildKind = fromRawValue<PeerHealth::BuildKind>(value); break;
    case Token::prof: health.useProfile = splitProfile(value); break;
    case Token::assisthold: health.assistHoldReason = fromRawValue<AssistHoldReason>(value); break;
    case Token::updecline: health.updateDeclineReason = fromRawValue<UpdateDeclineReason>(value); break;
    case Token::tunfault: health.assistTunnelFault = fromRawValue<AssistTunnelFault>(value); break;
    case Token::tray: health.trayRunning = flag; break;
    }
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::set<std::string, std::less<>>& PeerHealth::publishableErrorDomains() {
    static const std::set<std::string, std::less<>> domains = {
        "NSCocoaErrorDomain",          "NSURLErrorDomain",
        "NSPOSIXErrorDomain",          "NSOSStatusErrorDomain",
        "NSMachErrorDomain",           "NSXPCConnectionErrorDomain",
        "kCFErrorDomainCFNetwork",     "Vantle.UpdateError",
        "Vantle.TollhouseClientError", "Vantle.PrivateCodeVerifierError",
        "Vantle.SupervisorError",      "Vantle.UpdateLaunchHealthRequest.ValidationError",
    };
    return domains;
}

std::vector<std::string> PeerHealth::capabilityTokens() const {
    std::vector<std::string> tokens;
    for (const auto& row : enumNames(Token{})) {
        auto value = valueText(*this, row.value);
        // The empty test matters for texts that cleaning or joining has reduced to nothing, such
        // as a version of "beta": a token like "v=" would read back as a present but empty
        // version.
        if (!value || value->empty()) continue;
        tokens.push_back(std::string(row.raw) + "=" + *value);
    }
    return tokens;
}

PeerHealth PeerHealth::from(const std::vector<std::string>& capabilityTokens) {
    PeerHealth health;
    for (const std::string& token : capabilityTokens) {
        // Splits at the first "=", so the value may contain more of them: "prof=a=b" has the key
        // "prof" and the value "a=b". A token without one, such as "voice-receive", is another
        // capability and is skipped.
        const std::size_t equals = token.find('=');
        if (equals == std::string::npos) continue;
        const auto key = fromRawValue<Token>(std::string_view(token).substr(0, equals));
        // Keys outside the table are passed over one by one, so an unknown token does not affect
        // the facts read before or after it.
        if (!key) continue;
        apply(health, *key, std::string_view(token).substr(equals + 1));
    }
    return health;
}

// True only when every fact is absent; a flag reported as false or a count of 0 already makes the
// report non-empty.
bool PeerHealth::isEmpty() const noexcept { return *this == PeerHealth{}; }

BridgeJSONValue PeerHealth::toJSON() const { return DocumentFields::encode(*this); }

PeerHealth PeerHealth::decode(const nlohmann::json& object) {
    // An array, a text or null gives the empty report, so a caller that must tell bad input from a
    // report without facts has to check the type first.
    if (!object.is_object()) return {};
    return DocumentFields::decode<PeerHealth>(object);
}

}  // namespace vantle
