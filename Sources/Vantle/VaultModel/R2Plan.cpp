#include "Vantle/VaultModel/R2Plan.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

namespace {

using namespace BridgeJSON;

std::vector<std::string> strings(const nlohmann::json& object, std::string_view key) {
    std::vector<std::string> texts;
    for (const nlohmann::json& element : requiredArray(object, key)) texts.push_back(stringValue(element));
    return texts;
}

template <class T, class Read>
std::vector<T> list(const nlohmann::json& object, std::string_view key, Read read) {
    std::vector<T> items;
    for (const nlohmann::json& element : requiredArray(object, key)) items.push_back(read(element));
    return items;
}

R2Plan::Provider readProvider(const nlohmann::json& json) {
    return R2Plan::Provider{list<R2Plan::Provider::Bucket>(json, "buckets",
                                                           [](const nlohmann::json& bucket) {
                                                               return R2Plan::Provider::Bucket{
                                                                   strings(bucket, "actions"), strings(bucket, "blockedReasons"),
                                                                   R2Plan::Provider::Bucket::Desired{
                                                                       requiredString(requiredMember(bucket, "desired"), "name")}};
                                                           }),
                            requiredString(json, "intentId"), requiredString(json, "stateId")};
}

R2Plan::Credentials readCredentials(const nlohmann::json& json) {
    return R2Plan::Credentials{
        list<R2Plan::Credentials::Bucket>(json, "buckets",
                                          [](const nlohmann::json& bucket) {
                                              return R2Plan::Credentials::Bucket{
                                                  list<R2Plan::Credentials::Bucket::Field>(bucket, "fields",
                                                                                           [](const nlohmann::json& field) {
                                                                                               return R2Plan::Credentials::Bucket::Field{
                                                                                                   requiredString(field, "key"),
                                                                                                   requiredBool(field, "present")};
                                                                                           }),
                                                  requiredString(bucket, "id"), requiredString(bucket, "name")};
                                          }),
        requiredString(json, "intentId"), requiredString(json, "stateId")};
}

}  // namespace

R2Plan R2Plan::fromJSON(const nlohmann::json& json) {
    R2Plan plan;
    plan.credentials = readCredentials(requiredMember(json, "credentials"));
    plan.project = requiredString(json, "project");
    plan.provider = readProvider(requiredMember(json, "provider"));
    plan.version = requiredInteger(json, "version");
    return plan;
}

}  // namespace vantle
