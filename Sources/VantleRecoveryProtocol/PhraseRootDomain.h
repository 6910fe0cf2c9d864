#pragma once

// The domain a 32-byte phrase root belongs to: the person's own (personal) or one project's.
// Every way to build a domain checks its invariants, so a domain value is always well formed.

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Error.h"
#include "VantleDocuments/StrictJSON.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class PhraseRootDomainErrorCase { invalidProject };

class PhraseRootDomainError : public CaseError<PhraseRootDomainErrorCase> {
public:
    explicit PhraseRootDomainError(Case c);
    bool operator==(const PhraseRootDomainError& other) const noexcept { return equals(other); }
};

enum class PhraseRootDomainDecodingErrorCase { typeMismatch, dataCorrupted };

// The failure of reading a domain from its keyed document form: a member that is not text
// (typeMismatch), or a wrong key set or refused domain (dataCorrupted). what() is the
// description; codingPath() names where in the document the fault lies.
class PhraseRootDomainDecodingError : public CaseDetailError<PhraseRootDomainDecodingErrorCase, std::vector<std::string>> {
public:
    PhraseRootDomainDecodingError(Case c, std::vector<std::string> codingPath, const std::string& description);
    const std::vector<std::string>& codingPath() const noexcept { return detail(); }
};

class PhraseRootDomain {
public:
    enum class Kind { personal, project };
    friend constexpr auto enumNames(Kind) {
        return std::to_array<EnumName<Kind>>({
            {Kind::personal, "personal"},
            {Kind::project, "project"},
        });
    }

    // The personal domain: kind personal, identifier "personal".
    static const PhraseRootDomain& personal();

    // The project domain of a name, used unchanged. Throws PhraseRootDomainError(invalidProject)
    // when the name breaks the project-name rule.
    explicit PhraseRootDomain(std::string project);

    // 1 to 128 bytes, first byte an ASCII letter or digit, every byte an ASCII letter, digit,
    // "-", "." or "_".
    static bool validProject(std::string_view name) noexcept;

    Kind kind() const noexcept { return kind_; }
    const std::string& identifier() const noexcept { return identifier_; }

    // "personal", or "project:" followed by the identifier.
    std::string storageAccount() const;
    // "vantle.phrase-domain.v1|<kind>|<identifier>".
    std::string binding() const;

    // The inverse of storageAccount(). Throws PhraseRootDomainError(invalidProject).
    static PhraseRootDomain decode(std::string_view storageAccount);
    // A domain from its two raw texts. Throws PhraseRootDomainError(invalidProject).
    static PhraseRootDomain decode(std::string_view kind, std::string_view identifier);

    // The keyed document form: {"identifier": <identifier>, "kind": <kind>}.
    StrictJSONValue json() const;
    // Strict reader of the keyed document form. Throws PhraseRootDomainDecodingError:
    // "Invalid Recovery Phrase domain fields" (at codingPath) for a key set other than
    // {"kind","identifier"} or a value that is not an object, a type mismatch for a member
    // that is not text, and "Invalid Recovery Phrase domain" (at codingPath + "identifier")
    // for a pair that decode(kind, identifier) refuses.
    static PhraseRootDomain fromJSON(const StrictJSONValue& value, const std::vector<std::string>& codingPath = {});

    bool operator==(const PhraseRootDomain& other) const = default;

private:
    PhraseRootDomain(Kind kind, std::string identifier) : kind_(kind), identifier_(std::move(identifier)) {}

    Kind kind_;
    std::string identifier_;
};

}  // namespace vantle

template <>
struct std::hash<vantle::PhraseRootDomain> {
    // Feeds the kind's raw text, then the identifier.
    std::size_t operator()(const vantle::PhraseRootDomain& domain) const noexcept;
};
