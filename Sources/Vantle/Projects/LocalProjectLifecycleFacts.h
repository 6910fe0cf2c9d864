#pragma once

// The facts that decide what may happen to a project (ProjectLifecycleFacts), gathered from the
// stores of this computer. Each source that cannot be read gives the value that refuses the most
// (a phrase root or custody receipt that cannot be ruled out counts as held) or, for counts
// that only inform, zero; gathering itself never fails.

#include "VantleProjectProtocol/OrganizationRegistry.h"
#include "VantleProjectProtocol/ProjectLifecycle.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Where a project's lifecycle facts come from.
class ProjectLifecycleFactsReading {
public:
    virtual ~ProjectLifecycleFactsReading() = default;
    virtual ProjectLifecycleFacts facts(std::string_view project) const = 0;  // `facts(forProject:)`
};

class LocalProjectLifecycleFacts final : public ProjectLifecycleFactsReading {
public:
    // The projects whose Recovery Phrase root this computer holds; may throw (then: held).
    using PhraseRootProjects = std::function<std::vector<std::string>()>;
    // Whether a custodian reported the project's phrase; may throw (then: reported).
    using CustodyReceiptLookup = std::function<bool(std::string_view project)>;
    // How many other people receive the project's archives; may throw (then: 0).
    using RecipientCount = std::function<std::int64_t(std::string_view project)>;
    // The project of every stored device custody capsule, in the order read; may throw (then: 0).
    using CapsuleProjects = std::function<std::vector<std::string>()>;

    struct Sources {
        PhraseRootProjects roots;
        CustodyReceiptLookup receipts;
        RecipientCount rosters;
        CapsuleProjects capsuleProjects;
    };

    // The sources of this computer. Phrase roots, root receipts and recipient rosters have no
    // store in this version, so nothing here can have written one: they give none. Capsules are
    // read from the group custody store in its default folder.
    static Sources installedSources();

    explicit LocalProjectLifecycleFacts(OrganizationRegistry organizations, Sources sources = installedSources());

    ProjectLifecycleFacts facts(std::string_view project) const override;

private:
    OrganizationRegistry organizations_;
    Sources sources_;
};

}  // namespace vantle
