#pragma once

// What the fingerprint and compare commands point at: a credential by its coordinate, or an
// entry of this computer's project-key store ("custody:<project>:<FIELD>"), which is no
// coordinate plane. It has no JSON form; the report below carries its text.

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantle {

class CredentialFingerprintReference {
public:
    struct ProjectKey {
        std::string project;
        std::string field;
        friend bool operator==(const ProjectKey&, const ProjectKey&) = default;
    };

    static constexpr std::size_t maximumCharacters = 512;

    explicit CredentialFingerprintReference(CredentialCoordinate coordinate) : target_(std::move(coordinate)) {}
    explicit CredentialFingerprintReference(ProjectKey projectKey) : target_(std::move(projectKey)) {}

    // "custody:<project>:<FIELD>" (two identifiers of at most 128 characters, the field's case
    // kept) or a coordinate. Throws CredentialError::invalid: the reference's own sentences for
    // its length and the custody form, the coordinate's refusals unchanged otherwise.
    static CredentialFingerprintReference parse(std::string_view text);

    const CredentialCoordinate* coordinate() const noexcept { return std::get_if<CredentialCoordinate>(&target_); }
    const ProjectKey* projectKey() const noexcept { return std::get_if<ProjectKey>(&target_); }

    // "custody:" + project + ":" + field, or the coordinate's text.
    std::string rendered() const;

    friend bool operator==(const CredentialFingerprintReference&, const CredentialFingerprintReference&) = default;

private:
    std::variant<CredentialCoordinate, ProjectKey> target_;
};

// The result document of the fingerprint and compare commands.
struct CredentialFingerprintReport {
    std::string coordinate;                  // the rendered reference
    std::optional<std::string> fingerprint;  // when the command reports one
    std::optional<bool> match;               // when the command compares
    std::string source;                      // "keychain", "project-keys" or "stdin"
    std::optional<std::string> note;
    std::string status = "ok";

    static CredentialFingerprintReport make(std::string coordinate, std::optional<std::string> fingerprint, std::optional<bool> match,
                                            std::string source, std::optional<std::string> note = std::nullopt) {
        return CredentialFingerprintReport{std::move(coordinate), std::move(fingerprint), match, std::move(source), std::move(note), "ok"};
    }

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialFingerprintReport;
        return std::make_tuple(field("coordinate", &R::coordinate), field("fingerprint", &R::fingerprint), field("match", &R::match),
                               field("source", &R::source), field("note", &R::note), field("status", &R::status));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialFingerprintReport decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialFingerprintReport>(json);
    }
    friend bool operator==(const CredentialFingerprintReport&, const CredentialFingerprintReport&) = default;
};

}  // namespace vantle
