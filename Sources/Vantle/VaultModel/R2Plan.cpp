/*
 * Builds a credentials bucket by hand, its braces reading the field list first, then the id and
 * the name.
 */
#include "Vantle/VaultModel/R2Plan.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

R2Plan::Credentials::Bucket R2Plan::Credentials::Bucket::decode(const nlohmann::json& json) {
    using DocumentFields::OneWayList;
    return Bucket{OneWayList<Field>::read(json, "fields"), BridgeJSON::requiredString(json, "id"),
                  BridgeJSON::requiredString(json, "name")};
}

}  // namespace vantle
