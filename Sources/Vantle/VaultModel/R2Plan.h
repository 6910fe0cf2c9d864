#pragma once

// A value-free plan for one project's object-storage buckets at the R2 provider: the provider
// side (the buckets that should exist, what applying the plan would do and what blocks it) and
// the credentials side (the buckets that have credentials, each field and whether a value is
// stored). Only the document's form is fixed here; nothing in the app builds or reads one yet.
// Decode only: every member is required with its JSON type (a missing key, a null or another
// type fails the whole plan), keys a type does not know are ignored, and there is no equality
// and no encoding.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

struct R2Plan {
    struct Provider {
        struct Bucket {
            struct Desired {
                std::string name;
            };
            std::vector<std::string> actions;
            std::vector<std::string> blockedReasons;
            Desired desired;  // a provider bucket is identified by its desired name
        };
        std::vector<Bucket> buckets;
        std::string intentId;
        std::string stateId;
    };
    struct Credentials {
        struct Bucket {
            struct Field {
                std::string key;
                bool present = false;
            };
            std::vector<Field> fields;
            std::string id;  // a credentials bucket is identified by its id
            std::string name;
        };
        std::vector<Bucket> buckets;
        std::string intentId;
        std::string stateId;
    };

    Credentials credentials;
    std::string project;
    Provider provider;
    std::int64_t version = 0;

    // Throws DocumentError for a missing or null member or a mismatched type.
    static R2Plan fromJSON(const nlohmann::json& json);
};

}  // namespace vantle
