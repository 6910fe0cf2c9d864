#pragma once

// The loaded risk declarations and where they came from, and the search for their file.
//
// New callers: CredentialRiskCatalog::load(CredentialRiskFileLocator::candidates(executable)),
// then assessment(coordinate) for each coordinate to show. Nothing is cached between loads and
// nothing here writes the file.

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleCredentialProofs/Risk/CredentialRiskAssessment.h"
#include "VantleCredentialProofs/Risk/CredentialRiskDeclaration.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct CredentialRiskCandidate {
    std::filesystem::path path;
    std::string source;  // "override", "bundled" or "repo"
    friend bool operator==(const CredentialRiskCandidate&, const CredentialRiskCandidate&) = default;
};

namespace CredentialRiskFileLocator {

inline constexpr std::string_view fileName = "credential-risk.json";

// The per-user file that takes the shipped one's place: the user's configuration folder
// (~/.config/Vantle) and the file name. Throws UserFoldersError when the user has no home.
std::filesystem::path overrideLocation();

// Nine places in search order, none tested: the override; the installed bundle's and the per-user
// bundle's resources ("bundled"); then, from the folder of the running executable with its links
// resolved, that folder's "Resources" and those of its next five parents ("repo"), the last ones
// repeating the root when the walk reaches it. An executable whose links cannot be resolved is
// taken as it is.
std::vector<CredentialRiskCandidate> candidates(const std::filesystem::path& executable);

}  // namespace CredentialRiskFileLocator

class CredentialRiskCatalog {
public:
    // The largest file read: the format has no limit, the reader bounds what it takes into memory.
    static constexpr std::size_t maximumFileBytes = 16 * 1024 * 1024;

    CredentialRiskCatalog(std::vector<CredentialRiskDeclaration> declarations, std::string source)
        : declarations_(std::move(declarations)), source_(std::move(source)) {}

    // The catalog of the first candidate where anything exists (a folder or a link counts), read by
    // descriptor without following a link; its failure to read or decode is thrown and no later
    // candidate is tried. With none, the empty catalog of source "none".
    static CredentialRiskCatalog load(const std::vector<CredentialRiskCandidate>& candidates);
    // The catalog of one file, with the given source label; failures are thrown.
    static CredentialRiskCatalog load(const std::filesystem::path& file, std::string source);

    const std::vector<CredentialRiskDeclaration>& declarations() const noexcept { return declarations_; }
    const std::string& source() const noexcept { return source_; }

    // The first declaration of the same coordinate, else the first wildcard declaration that
    // covers it, else nothing.
    std::optional<CredentialRiskDeclaration> declaration(const CredentialCoordinate& coordinate) const;
    CredentialRiskAssessment assessment(const CredentialCoordinate& coordinate) const;
    CredentialRiskTier tier(const CredentialCoordinate& coordinate) const { return assessment(coordinate).tier; }

private:
    std::vector<CredentialRiskDeclaration> declarations_;
    std::string source_;
};

}  // namespace vantle
