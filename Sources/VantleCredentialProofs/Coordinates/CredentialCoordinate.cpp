/*
 * Parses the text of a credential coordinate into plane, scope and key, and compares, hashes and
 * writes such coordinates. parse only splits the text and picks the refusal for text it cannot
 * split; the constructor then runs validate, so the grammar is enforced in one place however the
 * parts arrived. The Codec readers go through parse too, which holds stored coordinates to the
 * same rules as typed ones. Equality, covers and hash all treat canonically equivalent Unicode
 * text as the same.
 */
#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Base/HashCombine.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"

#include <functional>

namespace vantle {

namespace {

// Text quoted back in a refusal: bytes that are no UTF-8, and control characters (a NUL among
// them), are written as \xNN, so the sentence stays one line of text and what() carries it whole.
std::string quotedBack(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string quoted;
    for (const char c : Unicode::escapingIllFormedBytes(text)) {
        // The cast keeps the bytes of well-formed non-ASCII characters out of the escape branch:
        // as a signed char they would be negative and compare below 0x20. A tab, byte 0x09, comes
        // out as \x09.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\x";
            quoted += digits[byte >> 4];
            quoted += digits[byte & 0x0F];
        } else {
            quoted += c;
        }
    }
    return quoted;
}

// Lengths count user-perceived characters; text that is not UTF-8 is measured in bytes, which is
// never fewer, and fails the grammar later on.
std::size_t coordinateCharacterCount(std::string_view text) {
    return Unicode::isValidUTF8(text) ? Unicode::graphemeCount(text) : text.size();
}

std::optional<CredentialCoordinate::Plane> coordinatePlaneNamed(std::string_view word) {
    return fromRawValue<CredentialCoordinate::Plane>(word);
}

bool isCoordinateScope(std::string_view scope) {
    return scope == CredentialCoordinate::wildcardScope ||
           AgentGrammar::isIdentifier(scope, static_cast<std::int64_t>(CredentialCoordinate::maximumScopeCharacters));
}

bool isCoordinateKey(std::string_view key) {
    // The size is in bytes, which equals characters for any key that passes, since isKeyCharacter
    // accepts ASCII only.
    if (key.empty() || key.size() > CredentialCoordinate::maximumKeyCharacters) return false;
    for (const char c : key) {
        if (!CredentialCoordinate::isKeyCharacter(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Only a whole component counts: "a/../b" is caught, "a..b/c" is not.
bool hasDotDotComponent(std::string_view key) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = key.find('/', start);
        const std::string_view component = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component == "..") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

std::string_view CredentialCoordinate::scopeLabel(Plane plane) noexcept {
    switch (plane) {
    case Plane::vt: return "name";
    case Plane::config:
    case Plane::settings: return "namespace";
    case Plane::env: return "service";
    case Plane::repo: return "repository";
    case Plane::provider: return "provider";
    }
    return "name";
}

// These patterns appear in refusals to show what was expected; a plane with a scope, such as env,
// reads "env:<service>/<key>".
std::string CredentialCoordinate::form(Plane plane) {
    const std::string word(rawValue(plane));
    if (!hasScope(plane)) return word + ":<" + std::string(scopeLabel(plane)) + ">";
    return word + ":<" + std::string(scopeLabel(plane)) + ">/<key>";
}

// Built from allPlanes, so the list in a refusal follows the planes defined there.
std::string CredentialCoordinate::allForms() {
    std::string forms;
    for (const Plane plane : allPlanes) {
        if (!forms.empty()) forms += ", ";
        forms += form(plane);
    }
    return forms;
}

// A key may itself hold '/' and ':', which is why parse splits at the first of each and leaves
// later ones in the key. The placing of slashes is checked in validate.
bool CredentialCoordinate::isKeyCharacter(char32_t scalar) noexcept {
    if ((scalar >= 'A' && scalar <= 'Z') || (scalar >= 'a' && scalar <= 'z') || (scalar >= '0' && scalar <= '9')) return true;
    return scalar == '-' || scalar == '_' || scalar == '.' || scalar == '/' || scalar == ':' || scalar == '*';
}

// A refusal from validate leaves the constructor by exception, so no coordinate with bad parts
// comes into being.
CredentialCoordinate::CredentialCoordinate(Plane plane, std::string scope, std::string key)
    : plane_(plane), scope_(std::move(scope)), key_(std::move(key)) {
    validate();
}

void CredentialCoordinate::validate() const {
    // In this plane the credential's name sits in key_ and scope_ stays empty. The name is held to
    // the identifier rule with the scope's length limit, and the path rules below do not apply to
    // it.
    if (plane_ == Plane::vt) {
        if (!scope_.empty()) CredentialError::refuse("An 'vt:' coordinate has no namespace");
        if (!AgentGrammar::isIdentifier(key_, static_cast<std::int64_t>(maximumScopeCharacters))) {
            CredentialError::refuse("An 'vt:' coordinate names one operator credential");
        }
        return;
    }
    const std::string plane(rawValue(plane_));
    if (!isCoordinateScope(scope_)) {
        CredentialError::refuse("The " + std::string(scopeLabel(plane_)) + " in a '" + plane +
                                ":' coordinate must be an identifier or '*'");
    }
    if (!isCoordinateKey(key_)) CredentialError::refuse("The key in a '" + plane + ":' coordinate is empty or uses unsupported characters");
    // front() and back() need a key that is not empty, which the check just above has established.
    if (key_.front() == '/' || key_.back() == '/' || key_.find("//") != std::string::npos) {
        CredentialError::refuse("The key in a credential coordinate has an empty path component");
    }
    if (hasDotDotComponent(key_)) CredentialError::refuse("A credential coordinate may not contain a '..' path component");
}

CredentialCoordinate CredentialCoordinate::parse(std::string_view text) {
    // The length is tested before anything else, and this refusal does not quote the text.
    if (coordinateCharacterCount(text) > maximumCharacters)
        CredentialError::refuse("A credential coordinate may be at most 512 characters");
    // The first colon ends the plane word, so "config:app/a:b" gives the scope "app" and the key
    // "a:b".
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view head = text.substr(0, colon);
        const std::string_view rest = text.substr(colon + 1);
        // Tested ahead of the planes so that this word gets its own explanation of where such
        // names are accepted, not the general refusal.
        if (head == "custody") {
            CredentialError::refuse("'custody:' names " + std::string(PlatformWords::thisComputers) +
                                    " device-local project-key store \u2014 a deliberate exclusion from the register grammar, "
                                    "which keys incidents on estate planes. `credential fingerprint` and `credential compare` accept "
                                    "custody:<project>:<FIELD> directly; `keys list --json` inventories the plane.");
        }
        // An unknown word before the colon is not refused here; it falls through to the refusals
        // at the end, as does text with no colon.
        if (const std::optional<Plane> plane = coordinatePlaneNamed(head)) {
            // Everything after the colon becomes the name, slashes included, and the constructor
            // judges it.
            if (*plane == Plane::vt) return CredentialCoordinate(*plane, std::string(), std::string(rest));
            // The first slash ends the scope: "repo:x/a/b" gives the scope "x" and the key "a/b".
            const std::size_t slash = rest.find('/');
            if (slash == std::string_view::npos) {
                // Only the plane word is quoted, not what followed the colon.
                CredentialError::refuse("A '" + quotedBack(head) + ":' coordinate is " + form(*plane));
            }
            return CredentialCoordinate(*plane, std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1)));
        }
    }
    // A value typed where a coordinate belongs is never repeated back: the sentence goes to the
    // terminal, the agent's transcript and the logs that keep them.
    if (const std::optional<std::string> shape = ValueShapedText::refusal(text)) {
        CredentialError::refuse("The text given is not a credential coordinate, and it is not repeated here because " + *shape +
                                ". Expected one of " + allForms());
    }
    // Must stay after the shape test, because this sentence repeats the text it was given.
    CredentialError::refuse("'" + quotedBack(text) + "' is not a credential coordinate. Expected one of " + allForms());
}

// For a coordinate made by parse, the result splits at the same colon and slash again, so reading
// it back gives an equal coordinate.
std::string CredentialCoordinate::rendered() const {
    if (plane_ == Plane::vt) return "vt:" + key_;
    return std::string(rawValue(plane_)) + ":" + scope_ + "/" + key_;
}

bool CredentialCoordinate::covers(const CredentialCoordinate& other) const {
    if (plane_ != other.plane_ || !Unicode::canonicallyEquivalent(key_, other.key_)) return false;
    return scope_ == wildcardScope || Unicode::canonicallyEquivalent(scope_, other.scope_);
}

bool operator==(const CredentialCoordinate& a, const CredentialCoordinate& b) {
    return a.plane_ == b.plane_ && Unicode::canonicallyEquivalent(a.scope_, b.scope_) && Unicode::canonicallyEquivalent(a.key_, b.key_);
}

// Scope and key are brought to NFC first because equality ignores canonical differences; hashing
// the raw bytes could give two equal coordinates different hashes and break lookups in hashed
// containers.
std::size_t CredentialCoordinate::hash() const {
    std::size_t seed = std::hash<std::string_view>{}(rawValue(plane_));
    hashCombine(seed, std::hash<std::string>{}(Unicode::nfc(scope_)));
    hashCombine(seed, std::hash<std::string>{}(Unicode::nfc(key_)));
    return seed;
}

CredentialCoordinate CredentialCoordinate::Codec::read(const nlohmann::json& object, std::string_view key) {
    return parse(BridgeJSON::requiredString(object, key));
}

// Nothing is returned only when optionalString yields no text; text that is present but malformed
// is still refused by parse.
std::optional<CredentialCoordinate> CredentialCoordinate::Codec::readOptional(const nlohmann::json& object, std::string_view key) {
    if (const std::optional<std::string> text = BridgeJSON::optionalString(object, key)) return parse(*text);
    return std::nullopt;
}

CredentialCoordinate CredentialCoordinate::Codec::fromText(std::string text, std::string_view) { return parse(text); }

CredentialCoordinate CredentialCoordinate::Codec::readElement(const nlohmann::json& value) { return parse(BridgeJSON::stringValue(value)); }

}  // namespace vantle
