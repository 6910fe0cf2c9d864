#pragma once

#include <filesystem>

namespace vantle::LegacySupportMigration {

// Carries the data folder of the product's earlier name ("Quillmark" in the user's
// application-support folder) over to "Vantle" beside it: the whole folder when "Vantle" does
// not exist yet, else each direct entry whose name "Vantle" lacks; the legacy folder is removed
// once empty. The current folder's content always wins. A legacy path that is a symbolic link
// is left in place and not followed. Never fails, reports nothing; idempotent.
void run();
// The same over an explicit application-support folder.
void run(const std::filesystem::path& applicationSupport);

}  // namespace vantle::LegacySupportMigration
