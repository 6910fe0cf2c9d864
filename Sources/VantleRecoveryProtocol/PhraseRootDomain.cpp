/*
 * Builds the domain of a phrase root, writes it as text or as a keyed document, and reads both
 * forms back. Readers that accept a project end in the public constructor, and those that accept
 * the personal domain return the one shared value, so a single name rule covers them. The document
 * reader checks the object's shape first, then passes its two texts to the two-argument decode and
 * turns a refusal there into an error that carries a path.
 */
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <algorithm>

namespace vantle {

namespace {

// These texts go into storage accounts and bindings. Changing one makes accounts written earlier
// unreadable and alters each binding built from it.
constexpr std::string_view personalRaw = "personal";
constexpr std::string_view projectRaw = "project";
constexpr std::string_view projectAccountPrefix = "project:";
constexpr std::string_view bindingPrefix = "vantle.phrase-domain.v1|";
constexpr std::size_t maximumProjectBytes = 128;

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values.
bool isASCIIAlphanumeric(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

PhraseRootDomainError::PhraseRootDomainError(Case c) : CaseError(c, "A project phrase requires a canonical ASCII project identifier") {}

PhraseRootDomainDecodingError::PhraseRootDomainDecodingError(Case c, std::vector<std::string> codingPath, const std::string& description)
    : CaseDetailError(c, description, std::move(codingPath)) {}

const PhraseRootDomain& PhraseRootDomain::personal() {
    // Uses the private constructor, which skips the name rule. The function-local static is built
    // once, on first use, even when several threads call at the same time.
    static const PhraseRootDomain domain(Kind::personal, std::string(personalRaw));
    return domain;
}

PhraseRootDomain::PhraseRootDomain(std::string project) : kind_(Kind::project), identifier_(std::move(project)) {
    // Checks the member, not the parameter, whose text has already been moved away. A throw here
    // means that no object comes into being.
    if (!validProject(identifier_)) throw PhraseRootDomainError(PhraseRootDomainError::Case::invalidProject);
}

bool PhraseRootDomain::validProject(std::string_view name) noexcept {
    if (name.empty() || name.size() > maximumProjectBytes) return false;
    // The first byte has a tighter rule than the rest: "app-1.2" passes, while "-app" and ".app"
    // are refused.
    if (!isASCIIAlphanumeric(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return isASCIIAlphanumeric(c) || c == '-' || c == '.' || c == '_'; });
}

std::string PhraseRootDomain::storageAccount() const {
    if (kind_ == Kind::personal) return std::string(personalRaw);
    // The prefix keeps a project named "personal" apart from the personal domain: it becomes
    // "project:personal". A project name cannot contain ":" itself.
    return std::string(projectAccountPrefix) + identifier_;
}

std::string PhraseRootDomain::binding() const {
    std::string text(bindingPrefix);
    // No valid identifier contains "|", so the text splits in one way only. Project "demo" gives
    // "vantle.phrase-domain.v1|project|demo".
    text.append(rawValue(kind_)).append("|").append(identifier_);
    return text;
}

PhraseRootDomain PhraseRootDomain::decode(std::string_view storageAccount) {
    if (storageAccount == personalRaw) return personal();
    if (storageAccount.starts_with(projectAccountPrefix)) {
        // A bare "project:" leaves an empty name, which the constructor refuses with the same
        // error as the final throw.
        return PhraseRootDomain(std::string(storageAccount.substr(projectAccountPrefix.size())));
    }
    throw PhraseRootDomainError(PhraseRootDomainError::Case::invalidProject);
}

PhraseRootDomain PhraseRootDomain::decode(std::string_view kind, std::string_view identifier) {
    const std::optional<Kind> parsed = fromRawValue<Kind>(kind);
    if (parsed == Kind::project) return PhraseRootDomain(std::string(identifier));
    // The personal kind admits exactly one identifier. Any other pair, an unknown kind included,
    // matches neither test and falls through to the throw.
    if (parsed == Kind::personal && identifier == personalRaw) return personal();
    throw PhraseRootDomainError(PhraseRootDomainError::Case::invalidProject);
}

StrictJSONValue PhraseRootDomain::json() const {
    StrictJSONValue::Object object;
    object.emplace("identifier", StrictJSONValue(identifier_));
    object.emplace("kind", StrictJSONValue(rawValue(kind_)));
    return StrictJSONValue(std::move(object));
}

PhraseRootDomain PhraseRootDomain::fromJSON(const StrictJSONValue& value, const std::vector<std::string>& codingPath) {
    using DecodingError = PhraseRootDomainDecodingError;
    const StrictJSONValue::Object* object = value.object();
    if (object == nullptr) {
        throw DecodingError(DecodingError::Case::typeMismatch, codingPath,
                            "Expected to decode a keyed container but found another value instead.");
    }
    const auto kindMember = object->find(std::string_view("kind"));
    const auto identifierMember = object->find(std::string_view("identifier"));
    // Two members of which both names are present means exactly these two, so an extra member is
    // refused too. The iterators may be dereferenced only after this test.
    if (object->size() != 2 || kindMember == object->end() || identifierMember == object->end()) {
        throw DecodingError(DecodingError::Case::dataCorrupted, codingPath, "Invalid Recovery Phrase domain fields");
    }

    const auto pathTo = [&codingPath](std::string key) {
        std::vector<std::string> path = codingPath;
        path.push_back(std::move(key));
        return path;
    };
    const StrictJSONText* kind = kindMember->second.string();
    if (kind == nullptr) {
        throw DecodingError(DecodingError::Case::typeMismatch, pathTo("kind"),
                            "Expected to decode String but found another value instead.");
    }
    const StrictJSONText* identifier = identifierMember->second.string();
    if (identifier == nullptr) {
        throw DecodingError(DecodingError::Case::typeMismatch, pathTo("identifier"),
                            "Expected to decode String but found another value instead.");
    }
    try {
        return decode(*kind, *identifier);
    } catch (const PhraseRootDomainError&) {
        // An unknown kind is reported under "identifier" as well, because decode does not say
        // which of the two texts it refused.
        throw DecodingError(DecodingError::Case::dataCorrupted, pathTo("identifier"), "Invalid Recovery Phrase domain");
    }
}

}  // namespace vantle

std::size_t std::hash<vantle::PhraseRootDomain>::operator()(const vantle::PhraseRootDomain& domain) const noexcept {
    std::size_t seed = std::hash<std::string_view>{}(vantle::rawValue(domain.kind()));
    // The shifts make the result depend on the order of the two parts. Standard hashes may differ
    // between program runs, so the value must not be stored.
    seed ^= std::hash<std::string>{}(domain.identifier()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
