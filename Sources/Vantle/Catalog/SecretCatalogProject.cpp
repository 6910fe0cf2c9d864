/*
 * Decodes one project together with its declared fields and writes it back under the same two
 * member names.
 */
#include "Vantle/Catalog/SecretCatalogProject.h"

namespace vantle {

SecretCatalogProject SecretCatalogProject::decode(const nlohmann::json& json) {
    using namespace BridgeJSON;
    SecretCatalogProject project;
    // Fields are appended in array order; an empty array gives a project that declares no fields.
    for (const auto& field : requiredArray(json, "fields")) project.fields.push_back(SecretCatalogField::decode(field));
    project.project = requiredString(json, "project");
    return project;
}

BridgeJSONValue SecretCatalogProject::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("fields", BridgeJSON::documentArray(fields));
    json.set("project", project);
    return json;
}

}  // namespace vantle
