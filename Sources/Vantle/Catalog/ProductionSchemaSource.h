#pragma once

// Where the vault model reads a project's live production schema: the production tool's client.
// The call blocks while the tool runs, so the model makes it off the main thread.

#include "Vantle/Catalog/SecretSchema.h"

#include <optional>
#include <string>

namespace vantle {

class ProductionSchemaSource {
public:
    virtual ~ProductionSchemaSource() = default;
    // Throws with the sentence the agent reads (the tool's failure, an invalid reply, or an
    // unknown project).
    virtual SecretSchema schema(const std::string& project, const std::optional<std::string>& host) = 0;
};

}  // namespace vantle
