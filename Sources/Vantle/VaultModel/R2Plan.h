#pragma once

// A value-free plan for one project's object-storage buckets at the R2 provider: the provider
// side (the buckets that should exist, what applying the plan would do and what blocks it) and
// the credentials side (the buckets that have credentials, each field and whether a value is
// stored). Only the document's form is fixed here; nothing in the app builds or reads one yet.
// Decode only: every member is required with its JSON type (a missing key, a null or another
// type fails the whole plan), keys a type does not know are ignored, and there is no equality
// and no encoding.

#include "VantleDocuments/DocumentFields.h"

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

                static constexpr auto fields() { return std::make_tuple(DocumentFields::field("name", &Desired::name)); }
                static Desired decode(const nlohmann::json& json) { return DocumentFields::decode<Desired>(json); }
            };
            std::vector<std::string> actions;
            std::vector<std::string> blockedReasons;
            Desired desired;  // a provider bucket is identified by its desired name

            static constexpr auto fields() {
                using DocumentFields::field;
                return std::make_tuple(field("actions", &Bucket::actions), field("blockedReasons", &Bucket::blockedReasons),
                                       field("desired", &Bucket::desired, DocumentFields::OneWayDocument<Desired>{}));
            }
            static Bucket decode(const nlohmann::json& json) { return DocumentFields::decode<Bucket>(json); }
        };
        std::vector<Bucket> buckets;
        std::string intentId;
        std::string stateId;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("buckets", &Provider::buckets, DocumentFields::OneWayList<Bucket>{}),
                                   field("intentId", &Provider::intentId), field("stateId", &Provider::stateId));
        }
        static Provider decode(const nlohmann::json& json) { return DocumentFields::decode<Provider>(json); }
    };
    struct Credentials {
        struct Bucket {
            struct Field {
                std::string key;
                bool present = false;

                static constexpr auto fields() {
                    return std::make_tuple(DocumentFields::field("key", &Field::key), DocumentFields::field("present", &Field::present));
                }
                static Field decode(const nlohmann::json& json) { return DocumentFields::decode<Field>(json); }
            };
            std::vector<Field> fields;
            std::string id;  // a credentials bucket is identified by its id
            std::string name;

            // Read by hand: its member `fields` takes the name a declared field list would have.
            static Bucket decode(const nlohmann::json& json);
        };
        std::vector<Bucket> buckets;
        std::string intentId;
        std::string stateId;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("buckets", &Credentials::buckets, DocumentFields::OneWayList<Bucket>{}),
                                   field("intentId", &Credentials::intentId), field("stateId", &Credentials::stateId));
        }
        static Credentials decode(const nlohmann::json& json) { return DocumentFields::decode<Credentials>(json); }
    };
    Credentials credentials;
    std::string project;
    Provider provider;
    std::int64_t version = 0;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(
            field("credentials", &R2Plan::credentials, DocumentFields::OneWayDocument<Credentials>{}), field("project", &R2Plan::project),
            field("provider", &R2Plan::provider, DocumentFields::OneWayDocument<Provider>{}), field("version", &R2Plan::version));
    }
    // Throws DocumentError for a missing or null member or a mismatched type.
    static R2Plan decode(const nlohmann::json& json) { return DocumentFields::decode<R2Plan>(json); }
};

}  // namespace vantle
