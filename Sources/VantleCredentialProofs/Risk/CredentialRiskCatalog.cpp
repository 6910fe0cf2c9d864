/*
 * Builds the ordered list of places where a risk file may lie, loads the first one that exists,
 * and answers coordinate lookups from what was parsed. The list only names paths; existence is
 * tested by the load that takes the list, which then hands one path to the load that reads and
 * parses. The catalog keeps the source label of its file and passes it on with each assessment.
 */
#include "VantleCredentialProofs/Risk/CredentialRiskCatalog.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <system_error>

namespace vantle {

namespace fs = std::filesystem;

namespace CredentialRiskFileLocator {

fs::path overrideLocation() { return UserFolders::configFolder() / std::string(fileName); }

std::vector<CredentialRiskCandidate> candidates(const fs::path& executable) {
    const fs::path resources = fs::path(BundleLayout::resources) / std::string(fileName);
    std::vector<CredentialRiskCandidate> list;
    list.push_back({overrideLocation(), "override"});
    list.push_back({fs::path(Locations::installedApp()) / resources, "bundled"});
    list.push_back({fs::path(Locations::userApp(UserFolders::home().string())) / resources, "bundled"});
    std::error_code error;
    // The error_code form reports a failed resolution instead of throwing, so the list is complete
    // even for a path that does not resolve.
    fs::path resolved = fs::canonical(executable, error);
    if (error) resolved = executable;
    fs::path folder = resolved.parent_path();
    // For /a/b/tool the folders are /a/b, /a and /, then / three more times, because the parent of
    // the root is the root.
    for (int step = 0; step < 6; ++step) {
        list.push_back({folder / std::string(BundleLayout::resourcesFolderName) / std::string(fileName), "repo"});
        folder = folder.parent_path();
    }
    return list;
}

}  // namespace CredentialRiskFileLocator

CredentialRiskCatalog CredentialRiskCatalog::load(const std::vector<CredentialRiskCandidate>& candidates) {
    for (const CredentialRiskCandidate& candidate : candidates) {
        if (HomeFiles::entryExists(candidate.path)) return load(candidate.path, candidate.source);
    }
    return CredentialRiskCatalog({}, "none");
}

CredentialRiskCatalog CredentialRiskCatalog::load(const fs::path& file, std::string source) {
    // By descriptor, with no link followed: the override lies in the home, where anything that
    // runs as the person can plant a link.
    const Bytes bytes = HomeFiles::read(file, maximumFileBytes);
    return CredentialRiskCatalog(CredentialRiskFile::parse(bytes).credentials, std::move(source));
}

std::optional<CredentialRiskDeclaration> CredentialRiskCatalog::declaration(const CredentialCoordinate& coordinate) const {
    for (const CredentialRiskDeclaration& declaration : declarations_) {
        if (declaration.coordinate == coordinate) return declaration;
    }
    // A second pass, so that an exact declaration wins even when a wildcard covering the
    // coordinate stands before it in the file.
    for (const CredentialRiskDeclaration& declaration : declarations_) {
        if (declaration.coordinate.covers(coordinate)) return declaration;
    }
    return std::nullopt;
}

CredentialRiskAssessment CredentialRiskCatalog::assessment(const CredentialCoordinate& coordinate) const {
    return CredentialRiskAssessment::make(coordinate, declaration(coordinate), source_);
}

}  // namespace vantle
