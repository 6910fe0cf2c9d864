#pragma once

#include <filesystem>

namespace vantle::LegacySupportMigration {

// Carries the data folder of the product's earlier name ("Quillmark" in the user's
// application-support folder) over to "Vantle" beside it (made 0700 when missing): each direct
// entry whose name "Vantle" lacks; the legacy folder is removed once empty. The current folder's
// content always wins. Both folders are reached from the home without following a link and the
// entries move between their descriptors, so a link anywhere on the way (or swapped in while this
// runs) is never followed. Never fails, reports nothing; idempotent.
void run();
// The same over an explicit application-support folder.
void run(const std::filesystem::path& applicationSupport);

}  // namespace vantle::LegacySupportMigration
