#pragma once

// What the vault model reads of the development project-key registry: the authorized projects
// and the names of their keys. The registry itself (locked JSON store, plans) is built with the
// projects subsystem; until then the model reads it through this interface.

#include <memory>
#include <string>
#include <vector>

namespace vantle {

struct ProjectKeyEntry {
    std::string field;
    friend bool operator==(const ProjectKeyEntry&, const ProjectKeyEntry&) = default;
};

struct ProjectKeyRecord {
    std::string id;  // the project name
    std::vector<ProjectKeyEntry> keys;
    friend bool operator==(const ProjectKeyRecord&, const ProjectKeyRecord&) = default;
};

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

}  // namespace vantle
