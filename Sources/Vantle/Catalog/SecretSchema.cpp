/*
 * Builds a project's schema from its JSON document, the field list first and then the single
 * members.
 */
#include "Vantle/Catalog/SecretSchema.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

SecretSchema SecretSchema::decode(const nlohmann::json& json) {
    using namespace BridgeJSON;
    SecretSchema schema;
    // A field that fails to decode throws out of the loop, so no partly filled schema is returned.
    for (const auto& field : requiredArray(json, "fields")) schema.fields.push_back(SecretField::decode(field));
    schema.mode = requiredString(json, "mode");
    schema.plane = requiredString(json, "plane");
    schema.project = requiredString(json, "project");
    schema.version = requiredInteger(json, "version");
    return schema;
}

}  // namespace vantle
