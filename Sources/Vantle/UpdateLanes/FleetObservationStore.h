#pragma once

// What the fleet status lane remembers between its runs: since when each computer has been seen
// behind a published version, and the version of its last fresh report. One small file,
// "FleetObservations.json" in the app's data folder, always replaced whole (a reader sees the old
// file or the new one, and of two runs at once the later save wins). It holds observations only:
// nothing in it decides whom a value reaches, so an agent that edits it changes nothing but what
// this lane reports.

#include "VantleDocuments/BridgeJSON.h"

#include <filesystem>
#include <map>
#include <string>

namespace vantle {

class FleetObservationStore {
public:
    struct LastSeen {
        std::string version;
        BridgeDate at{};
        friend bool operator==(const LastSeen&, const LastSeen&) = default;
    };

    // Computer key ("<display name>|<project>") to published version to when it was first seen
    // not on that version.
    std::map<std::string, std::map<std::string, BridgeDate>> entries;
    std::map<std::string, LastSeen> seen;

    static constexpr std::string_view fileName = "FleetObservations.json";
    // <data folder>/FleetObservations.json.
    static std::filesystem::path filePath();

    // The file's store; an empty one when it is missing, unreadable, or not an object holding both
    // "behind" and "seen" in their forms.
    static FleetObservationStore load(const std::filesystem::path& file);
    // Replaces the file (0600) with this store, compact with sorted keys. Failures are ignored:
    // the data folder is not made here, and a lost save only shortens what the next run knows.
    void save(const std::filesystem::path& file) const noexcept;

    BridgeJSONValue toJSON() const;
};

}  // namespace vantle
