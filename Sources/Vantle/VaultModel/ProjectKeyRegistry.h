#pragma once

// What the vault model reads of the development project-key registry: the authorized projects
// and the names of their keys. The model holds it by this interface so tests can stand in a
// registry; the app's is the locked JSON store.

#include "VantleProjectProtocol/ProjectKeyStore.h"

#include <memory>
#include <vector>

namespace vantle {

class ProjectKeyRegistry {
public:
    virtual ~ProjectKeyRegistry() = default;
    // The authorized project records in registry order; throws when the registry cannot be read.
    virtual std::vector<ProjectKeyRecord> projects() = 0;
};

// No development projects: the registry of an installation that has none yet.
class EmptyProjectKeyRegistry final : public ProjectKeyRegistry {
public:
    std::vector<ProjectKeyRecord> projects() override { return {}; }
};

// The registry file itself, read anew on every call.
class StoredProjectKeyRegistry final : public ProjectKeyRegistry {
public:
    explicit StoredProjectKeyRegistry(ProjectKeyStore store = ProjectKeyStore()) : store_(std::move(store)) {}
    std::vector<ProjectKeyRecord> projects() override { return store_.projects(); }

private:
    ProjectKeyStore store_;
};

}  // namespace vantle
