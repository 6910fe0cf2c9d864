#pragma once

// Where the vault model takes the production project catalog from: the production tool's client.
// The call blocks while the tool runs, so the model makes it off the main thread.

#include "Vantle/Catalog/SecretCatalog.h"

namespace vantle {

class ProductionCatalogSource {
public:
    virtual ~ProductionCatalogSource() = default;
    // The live catalog, accepted only when its version is 1, it lists projects and their names are
    // unique; throws with the sentence the person sees ("Tollhouse returned an invalid project
    // catalog", or the tool's own failure).
    virtual SecretCatalog catalog() = 0;
};

}  // namespace vantle
