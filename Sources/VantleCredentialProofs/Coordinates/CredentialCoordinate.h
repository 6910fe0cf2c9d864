#pragma once

// The address of one credential wherever it lives: an operator credential of this computer's
// built-in catalog ("vt:<name>"), or a key in a configuration or settings namespace, a service's
// environment, a repository or a provider account ("<plane>:<scope>/<key>"). Incidents and risk
// declarations are keyed on it. A coordinate names a credential; it never holds or derives a
// value.
//
// New callers: CredentialCoordinate::parse for text from outside, the initialiser for parts, and
// CredentialCoordinate::Codec for a document member.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class CredentialCoordinate {
public:
    // The families of places that hold a credential, in the order every listing of forms uses.
    enum class Plane { vt, config, settings, env, repo, provider };
    friend constexpr auto enumNames(Plane) {
        return std::to_array<EnumName<Plane>>({
            {Plane::vt, "vt"},
            {Plane::config, "config"},
            {Plane::settings, "settings"},
            {Plane::env, "env"},
            {Plane::repo, "repo"},
            {Plane::provider, "provider"},
        });
    }
    static constexpr std::array<Plane, 6> allPlanes = {Plane::vt, Plane::config, Plane::settings, Plane::env, Plane::repo, Plane::provider};
    // Only `vt` has no scope: its key names one operator credential.
    static constexpr bool hasScope(Plane plane) noexcept { return plane != Plane::vt; }
    // "name", "namespace", "service", "repository" or "provider": the word the sentences use.
    static std::string_view scopeLabel(Plane plane) noexcept;
    // "vt:<name>", "config:<namespace>/<key>", …
    static std::string form(Plane plane);
    // The six forms joined by ", " in plane order.
    static std::string allForms();

    // The scope that stands for every scope of its plane.
    static constexpr std::string_view wildcardScope = "*";
    static constexpr std::size_t maximumCharacters = 512;
    static constexpr std::size_t maximumScopeCharacters = 128;
    static constexpr std::size_t maximumKeyCharacters = 256;
    // Whether a character may stand in a key of a plane other than `vt`: ASCII letters and
    // digits and "-", "_", ".", "/", ":", "*".
    static bool isKeyCharacter(char32_t scalar) noexcept;

    // Throws CredentialError::invalid with the sentence of the first rule the parts break.
    CredentialCoordinate(Plane plane, std::string scope, std::string key);

    // The text form to a coordinate; throws CredentialError::invalid with the refusal sentence.
    static CredentialCoordinate parse(std::string_view text);

    Plane plane() const noexcept { return plane_; }
    const std::string& scope() const noexcept { return scope_; }
    const std::string& key() const noexcept { return key_; }

    // "vt:<key>", or "<plane>:<scope>/<key>"; parse gives back an equal coordinate.
    std::string rendered() const;
    std::string description() const { return rendered(); }

    // Same plane and key, and this scope equal to the other's or the wildcard. Not symmetric.
    bool covers(const CredentialCoordinate& other) const;

    // Plane, scope and key, the texts by canonical equivalence.
    friend bool operator==(const CredentialCoordinate& a, const CredentialCoordinate& b);
    // Alike for equal coordinates.
    std::size_t hash() const;

    // A document member that holds a coordinate: one JSON string of its text form, read through
    // parse (a malformed coordinate fails the document with the parse refusal).
    struct Codec {
        static BridgeJSONValue write(const CredentialCoordinate& coordinate) { return BridgeJSONValue(coordinate.rendered()); }
        static CredentialCoordinate read(const nlohmann::json& object, std::string_view key);
        static std::optional<CredentialCoordinate> readOptional(const nlohmann::json& object, std::string_view key);
        static CredentialCoordinate readElement(const nlohmann::json& value);
        static CredentialCoordinate fromText(std::string text, std::string_view key);
    };

private:
    void validate() const;

    Plane plane_;
    std::string scope_;
    std::string key_;
};

}  // namespace vantle

template <>
struct std::hash<vantle::CredentialCoordinate> {
    std::size_t operator()(const vantle::CredentialCoordinate& coordinate) const { return coordinate.hash(); }
};
