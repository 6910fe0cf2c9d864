#pragma once

// The checks that keep credential values out of the texts agents and people write into
// documents that speak about credentials (incident narratives and evidence, plan prompts, probe
// manifests): such texts describe a credential by its coordinate, fingerprint and facts, so text
// shaped like a value is refused before it is kept.
//
// New callers: ValueShapedText::refusal for one field of a document; ValueFreeText for a free-text
// field that is made from input. Whole documents go through ValueFreeDocument (VantleDocuments).

#include "VantleDocuments/BridgeJSON.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

namespace ValueShapedText {

// The documented leading parts of providers' credential formats, in the order they are tested:
// the first that triggers decides the reason.
inline constexpr std::array<std::string_view, 23> secretPrefixes = {
    "sk_live_",     // Stripe live secret keys
    "sk_test_",     // Stripe test-mode secret keys
    "rk_live_",     // Stripe live restricted keys
    "pk_live_",     // Stripe live publishable keys
    "whsec_",       // Stripe webhook signing secrets
    "re_",          // Resend API keys
    "cfat_",        // Cloudflare account API tokens
    "ghp_",         // GitHub classic personal access tokens
    "gho_",         // GitHub OAuth access tokens
    "ghs_",         // GitHub app installation tokens
    "github_pat_",  // GitHub fine-grained personal access tokens
    "xoxb-",        // Slack bot tokens
    "xoxp-",        // Slack user tokens
    "shpat_",       // Shopify Admin API access tokens
    "AKIA",         // AWS long-term access key ids
    "ASIA",         // AWS temporary access key ids
    "SG.",          // SendGrid API keys
    "AIza",         // Google API keys
    "glpat-",       // GitLab personal access tokens
    "npm_",         // npm access tokens
    "dop_v1_",      // DigitalOcean personal access tokens
    "sq0atp-",      // Square access tokens
    "hf_",          // Hugging Face user access tokens
};

// The characters a value's runs are made of: ASCII letters and digits, "+", "_", "=" and "-".
// A letter or digit followed by a combining mark is one character, and not a run character.
bool isRunCharacter(char32_t scalar) noexcept;

// Why the text looks like a credential value (a fragment beginning in lower case, without a
// final full stop), or nothing. A provider prefix followed by 16 or more run characters is
// tested first, then a run of 28 or more characters that mixes upper case, lower case and digits.
// Lengths count user-perceived characters. Never throws.
std::optional<std::string> refusal(std::string_view text);

}  // namespace ValueShapedText

// A display text that is not shaped like a value: trimmed, non-empty, bounded, free of control
// characters. Its JSON form is one string, read back unchanged: the checks guard the places where
// such text is made from input.
class ValueFreeText {
public:
    // Throws CredentialError::invalid: "The <field> must be trimmed, non-empty display text of at
    // most <maxLength> characters", else "The <field> was refused because <reason>. …" when the
    // text is value-shaped.
    ValueFreeText(std::string text, std::string_view field, std::int64_t maxLength);

    const std::string& text() const noexcept { return text_; }
    friend bool operator==(const ValueFreeText&, const ValueFreeText&) = default;

    // A document member: one JSON string, taken unchanged.
    struct Codec {
        static BridgeJSONValue write(const ValueFreeText& text) { return BridgeJSONValue(text.text()); }
        static ValueFreeText read(const nlohmann::json& object, std::string_view key);
        static std::optional<ValueFreeText> readOptional(const nlohmann::json& object, std::string_view key);
        static ValueFreeText readElement(const nlohmann::json& value);
        static ValueFreeText fromText(std::string text, std::string_view key);
    };

private:
    struct Unchecked {};
    ValueFreeText(Unchecked, std::string text) noexcept : text_(std::move(text)) {}

    std::string text_;
};

}  // namespace vantle

template <>
struct std::hash<vantle::ValueFreeText> {
    std::size_t operator()(const vantle::ValueFreeText& text) const { return std::hash<std::string>{}(text.text()); }
};
