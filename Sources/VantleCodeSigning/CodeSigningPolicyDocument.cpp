/*
 * Turns the bytes of a signing policy into checked pins and writes the code requirement text that
 * a component's signature is held to. decode refuses any departure from the expected JSON shape
 * before it copies values out, then has validateStructure check the values themselves. Time plays
 * no part in loading: a lapsed policy still decodes, and requireProvisioned compares the leaf
 * dates with the caller's clock whenever a requirement or the active leaf is asked for. The order
 * of trustedLeaves carries meaning, since the active leaf must stand first.
 */
#include "VantleCodeSigning/CodeSigningPolicyDocument.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/JSONDuplicateKeys.h"
#include "VantlePlatform/Files/PlainFile.h"
#include "VantlePlatform/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <set>

namespace vantle {

namespace {

using Json = nlohmann::json;
using Case = PrivateCodeSigningPolicyError::Case;

// Being [[noreturn]], it can end a branch or a whole function that owes a value, as in activeLeaf.
[[noreturn]] void invalidPolicy() { throw PrivateCodeSigningPolicyError(Case::invalidPolicy); }

// Exactly n characters, each a character with a numeric type or one of "a" to "f".
bool passesHexCheck(std::string_view text, std::size_t n) {
    // The length is counted in decoded scalars, not bytes, and text that is not UTF-8 fails here.
    auto scalars = Unicode::decodeUTF8(text);
    if (!scalars || scalars->size() != n) return false;
    for (char32_t c : *scalars) {
        if (!Unicode::hasNumericType(c) && !(c >= U'a' && c <= U'f')) return false;
    }
    return true;
}

// The argument must be an object, because asking an iterator for its key throws on other JSON
// values. hasExactKeys and decode both test that first.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

bool hasExactKeys(const Json& object, const std::set<std::string>& expected) { return object.is_object() && keysOf(object) == expected; }

// Callers compare the key set beforehand, so at() finds the key and only the value's type is left
// to check. With a missing key, at() would throw the JSON library's own exception instead of
// invalidPolicy.
std::string requiredString(const Json& object, const char* key) {
    const auto& value = object.at(key);
    if (!value.is_string()) invalidPolicy();
    return value.get<std::string>();
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March, so
// that a leap day falls at the end of its year. For 1970-01-01, y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted to round down: January of year
    // 0 gives y = -1, era -1 and yoe 399, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

CodeSigningPolicyDocument CodeSigningPolicyDocument::decode(ByteView bytes) {
    // A repeated key would let two readers of the same bytes disagree about the pins.
    const auto reading = JSONDuplicateKeys::parse<Json>(bytes);
    if (reading.fault != JSONDuplicateKeys::Fault::none || !reading.document.is_object()) invalidPolicy();
    const Json& top = reading.document;
    if (!hasExactKeys(top, {"schemaVersion", "state", "activeLeafId", "trustedLeaves", "components"})) invalidPolicy();
    const Json& leaves = top.at("trustedLeaves");
    const Json& components = top.at("components");
    if (!leaves.is_array() || !components.is_object()) invalidPolicy();
    std::set<std::string> contractNames;
    for (const auto& [name, _] : CodeComponents::contracts()) contractNames.insert(name);
    // The names must match the built-in table in both directions, so a missing component is
    // refused as well as an added one. The contents are compared later, in validateStructure.
    if (keysOf(components) != contractNames) invalidPolicy();
    // Every key set is checked before any value is read, which is what lets requiredString look
    // its keys up without testing for them.
    for (const auto& leaf : leaves) {
        if (!hasExactKeys(leaf, {"id", "commonName", "sha1", "sha256", "notAfter", "certificateResource"})) invalidPolicy();
    }
    for (auto it = components.begin(); it != components.end(); ++it) {
        if (!hasExactKeys(it.value(), {"codeIdentifier", "relativePath", "executableRelativePath", "bundleIdentifier"})) invalidPolicy();
    }

    CodeSigningPolicyDocument document;
    document.schemaVersion = requiredString(top, "schemaVersion");
    const std::string state = requiredString(top, "state");
    if (state == "active")
        document.state = State::active;
    else if (state == "unprovisioned")
        document.state = State::unprovisioned;
    else
        invalidPolicy();
    document.activeLeafId = requiredString(top, "activeLeafId");
    for (const auto& leaf : leaves) {
        document.trustedLeaves.push_back({requiredString(leaf, "id"), requiredString(leaf, "commonName"), requiredString(leaf, "sha1"),
                                          requiredString(leaf, "sha256"), requiredString(leaf, "notAfter"),
                                          requiredString(leaf, "certificateResource")});
    }
    for (auto it = components.begin(); it != components.end(); ++it) {
        const Json& c = it.value();
        document.components[it.key()] = {requiredString(c, "codeIdentifier"), requiredString(c, "relativePath"),
                                         requiredString(c, "executableRelativePath"), requiredString(c, "bundleIdentifier")};
    }
    // Runs before the document is handed out, so a caller of decode gets either a structurally
    // valid policy or an exception.
    document.validateStructure();
    return document;
}

CodeSigningPolicyDocument CodeSigningPolicyDocument::load(const std::filesystem::path& resourcesFolder) {
    auto bytes = readPlainFile(resourcesFolder / std::string(resourceName));
    if (!bytes) throw PrivateCodeSigningPolicyError(Case::unavailable);
    return decode(*bytes);
}

// The pins may still be unprovisioned or past their dates here, as loading checks form only;
// requirement applies those tests at the time it is given.
std::shared_ptr<const CodeSigningPins> CodeSigningPolicyDocument::readPins(const std::filesystem::path& resourcesFolder) {
    return std::make_shared<const CodeSigningPolicyDocument>(load(resourcesFolder));
}

void CodeSigningPolicyDocument::validateStructure() const {
    if (schemaVersion != schema) invalidPolicy();
    if (components != CodeComponents::contracts()) invalidPolicy();
    // An unprovisioned policy must name no leaf at all. It returns early because the rules below
    // require at least one.
    if (state == State::unprovisioned) {
        if (!activeLeafId.empty() || !trustedLeaves.empty()) invalidPolicy();
        return;
    }
    if (!validIdentifier(activeLeafId)) invalidPolicy();
    if (trustedLeaves.empty() || trustedLeaves.size() > 2) invalidPolicy();
    // requirement relies on this order when it takes the front leaf for the broker.
    if (trustedLeaves.front().id != activeLeafId) invalidPolicy();
    // Two leaves must differ in id and in both digests; sharing any one of the three is enough to
    // refuse the policy.
    if (trustedLeaves.size() == 2) {
        const auto& a = trustedLeaves[0];
        const auto& b = trustedLeaves[1];
        if (a.id == b.id || a.sha1 == b.sha1 || a.sha256 == b.sha256) invalidPolicy();
    }
    static constexpr std::string_view commonNamePrefix = "Vantle Private Code Signing ";
    for (const auto& leaf : trustedLeaves) {
        if (!validIdentifier(leaf.id)) invalidPolicy();
        // The limit of 128 counts scalars and includes the prefix.
        auto nameScalars = Unicode::decodeUTF8(leaf.commonName);
        if (!leaf.commonName.starts_with(commonNamePrefix) || !nameScalars || nameScalars->size() > 128) invalidPolicy();
        if (!passesHexCheck(leaf.sha1, 40) || !passesHexCheck(leaf.sha256, 64)) invalidPolicy();
        // A date that cannot be read is refused here as invalidPolicy, so it is not reported later
        // as an expired leaf.
        if (!parseInternetDate(leaf.notAfter)) invalidPolicy();
        const auto& resource = leaf.certificateResource;
        if (!resource.starts_with("private-code-signing-") || !resource.ends_with(".cer") || resource.find('/') != std::string::npos) {
            invalidPolicy();
        }
    }
}

// Structure comes first, then state, then dates, and the first failure decides which error the
// caller sees. Every leaf must still be current, not only the active one: a lapsed second leaf
// blocks the whole policy.
void CodeSigningPolicyDocument::requireProvisioned(CodeSigningClock::time_point now) const {
    validateStructure();
    if (state != State::active) throw PrivateCodeSigningPolicyError(Case::unprovisioned);
    for (const auto& leaf : trustedLeaves) {
        auto notAfter = parseInternetDate(leaf.notAfter);
        // The comparison is strict, so a leaf is already expired at the very second its notAfter
        // names.
        if (!notAfter || !(*notAfter > now)) throw PrivateCodeSigningPolicyError::expiredLeaf(leaf.id);
    }
}

// The reference points into trustedLeaves, so it lasts only as long as this document and its
// unchanged vector.
const CodeSigningLeafPin& CodeSigningPolicyDocument::activeLeaf(CodeSigningClock::time_point now) const {
    requireProvisioned(now);
    for (const auto& leaf : trustedLeaves) {
        if (leaf.id == activeLeafId) return leaf;
    }
    invalidPolicy();
}

// For two leaves the text has the form: identifier "X" and (certificate leaf = H"A" or certificate
// leaf = H"B"). The brackets matter because "and" binds tighter than "or" in the requirement
// language; without them the second leaf would match code with any identifier.
std::string CodeSigningPolicyDocument::requirement(std::string_view componentName, CodeSigningClock::time_point now) const {
    requireProvisioned(now);
    // The map's std::less<> comparator allows a lookup by string_view without building a string.
    auto found = components.find(componentName);
    if (found == components.end()) invalidPolicy();
    const CodeComponentContract& component = found->second;
    if (componentName == "custodyBroker") {
        if (component.codeIdentifier != CodeComponents::custodyBrokerCodeIdentifier) invalidPolicy();
        // The broker generation pins one leaf: the leaf that signed the bundle it ships in.
        return "identifier \"" + component.codeIdentifier + "\" and certificate leaf = H\"" + trustedLeaves.front().sha1 + "\"";
    }
    std::string text = "identifier \"" + component.codeIdentifier + "\" and (";
    for (std::size_t i = 0; i < trustedLeaves.size(); ++i) {
        if (i > 0) text += " or ";
        text += "certificate leaf = H\"" + trustedLeaves[i].sha1 + "\"";
    }
    return text + ")";
}

// Bytes outside ASCII match none of the ranges, so for accepted text the byte count is also the
// character count.
bool CodeSigningPolicyDocument::validIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<CodeSigningClock::time_point> CodeSigningPolicyDocument::parseInternetDate(std::string_view text) {
    // yyyy-mm-ddThh:mm:ss followed by Z or ±hh:mm
    auto digits = [&](std::size_t at, std::size_t count) { return BridgeJSON::dateDigits(text, at, count); };
    // Nineteen characters of date and time plus at least one of zone. This also keeps the fixed
    // positions read below within the text.
    if (text.size() < 20) return std::nullopt;
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
         second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
    // February gains a day by the Gregorian rule: 2000 has a 29th, 1900 does not.
    const int daysInMonth = monthDays[*month - 1] + ((*month == 2 && isLeapYear(*year)) ? 1 : 0);
    // A leap second written as 60 is refused.
    if (*day > daysInMonth || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::int64_t offsetSeconds = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        // The zone begins at position 19, so its hours are at 20 and its minutes at 23; the size
        // of 6 checked above keeps both in range.
        auto oh = digits(20, 2), om = digits(23, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offsetSeconds = (*oh * 3600 + *om * 60) * (zone[0] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00Z.
    const std::int64_t seconds = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
                                 *minute * 60 + *second - offsetSeconds;
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970; a date beyond
    // that would wrap into another one, and a lapsed leaf could read as current.
    constexpr std::int64_t reach = std::chrono::duration_cast<std::chrono::seconds>(CodeSigningClock::duration::max()).count();
    if (seconds > reach || seconds < -reach) return std::nullopt;
    return CodeSigningClock::time_point(std::chrono::seconds(seconds));
}

}  // namespace vantle
