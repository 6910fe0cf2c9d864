/*
 * Serves a fixed list of two storage projects, each with its display texts, bucket ids and
 * retention lock wording. The list is built on first use; a look-up by id copies the match out of
 * it, and the bucket look-up builds on that one. An unknown id gives an empty answer, not an
 * error.
 */
#include "VantleProjectProtocol/StorageProjectCatalog.h"

namespace vantle {

namespace {

// Values are matched to fields by position, and swapping two neighbouring strings would still
// compile, so keep the declared order: id, selectorLabel, title, subtitle, bucketIDs, retention.
// Nothing here applies a lock; the texts only describe it.
std::vector<StorageProjectDescriptor> builtInStorageProjects() {
    return {
        StorageProjectDescriptor{
            "telemetry",
            "Telemetry",
            "Telemetry object storage",
            "Raw field recordings and the datasets processed from them.",
            {"telemetry-raw", "telemetry-processed"},
            StorageRetentionPresentation{
                "Raw recording lock",
                "Enabling the lock keeps every object written under raw/ for ever: it can then never be overwritten or deleted, by "
                "anyone, and the lock itself can never be undone.",
                "The raw recording retention rule is present in source control.",
                "Enable the raw recording lock",
            },
        },
        StorageProjectDescriptor{
            "backups",
            "Backups",
            "Backup object storage",
            "Nightly database dumps and configuration snapshots.",
            {"backups-nightly"},
            StorageRetentionPresentation{
                "Backup retention lock",
                "Enabling the lock keeps every object written under nightly/ and snapshots/ for 30 days: until then it cannot be "
                "overwritten or deleted. Objects become deletable again once their 30 days have passed.",
                "The backup retention rule is present in source control.",
                "Enable the backup retention lock",
            },
        },
    };
}

}  // namespace

const std::vector<StorageProjectDescriptor>& StorageProjectCatalog::all() {
    // A function-local static: made once, safely across threads, and never changed.
    static const std::vector<StorageProjectDescriptor> catalog = builtInStorageProjects();
    return catalog;
}

std::vector<std::string> StorageProjectCatalog::ids() {
    std::vector<std::string> result;
    for (const StorageProjectDescriptor& descriptor : all()) result.push_back(descriptor.id);
    return result;
}

// Unlike ProjectWorkflowCatalog::project, this does not throw for an unknown id. "operations" is a
// project there but has no entry here, so it gives nullopt.
std::optional<StorageProjectDescriptor> StorageProjectCatalog::project(std::string_view id) {
    for (const StorageProjectDescriptor& descriptor : all()) {
        if (descriptor.id == id) return descriptor;
    }
    return std::nullopt;
}

std::vector<std::string> StorageProjectCatalog::bucketIDs(std::string_view project) {
    // The parameter hides the function of the same name, hence the qualified call. An empty result
    // does not tell an unknown project from one without buckets.
    if (std::optional<StorageProjectDescriptor> found = StorageProjectCatalog::project(project)) return found->bucketIDs;
    return {};
}

}  // namespace vantle
