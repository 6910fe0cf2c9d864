/*
 * Turns a project catalog into JSON and back, leaving each project's part to the project type and
 * keeping the projects in array order.
 */
#include "Vantle/Catalog/SecretCatalog.h"

namespace vantle {

SecretCatalog SecretCatalog::fromJSON(const nlohmann::json& json) {
    using namespace BridgeJSON;
    SecretCatalog catalog;
    for (const auto& project : requiredArray(json, "projects")) catalog.projects.push_back(SecretCatalogProject::fromJSON(project));
    // Stored without being compared with anything, so a catalog of another version still decodes.
    catalog.version = requiredInteger(json, "version");
    return catalog;
}

BridgeJSONValue SecretCatalog::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("projects", BridgeJSON::documentArray(projects));
    json.set("version", version);
    return json;
}

}  // namespace vantle
