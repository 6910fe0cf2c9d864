#pragma once

// The production tool's value-free answers: the receipt of an intake or a replace, and the list
// of tunnel keys installed on the assist connector. Read leniently (keys in any order, unknown
// keys ignored, optional members absent or null) and only after the value-free test
// (TollhouseOutput::parseValueFree).
//
// A receipt is accepted only when it answers the transaction that was sent: success, the same
// transaction id, one item per value and no destination twice. An intake's receipt must also
// name exactly the destinations of the field ids written ("host:<namespace>:<key>"). Both tests
// run after the tool reported success, so a refusal means production may already hold the
// values.

#include "VantleDocuments/DocumentFields.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct IntakeReceipt {
    struct Item {
        std::string key;
        std::optional<std::string> keyId;
        std::string namespaceName;  // "namespace" in JSON

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("key", &Item::key), field("keyId", &Item::keyId), field("namespace", &Item::namespaceName));
        }
        static Item decode(const nlohmann::json& json) { return DocumentFields::decode<Item>(json); }
    };

    std::optional<bool> alreadyApplied;
    std::optional<std::string> batchId;
    std::vector<Item> items;
    bool success = false;
    std::string transactionId;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = IntakeReceipt;
        return std::make_tuple(field("alreadyApplied", &R::alreadyApplied), field("batchId", &R::batchId),
                               field("items", &R::items, DocumentFields::OneWayList<Item>{}), field("success", &R::success),
                               field("transactionId", &R::transactionId));
    }
    // Throws DocumentError for a missing required member or a mismatched type.
    static IntakeReceipt decode(const nlohmann::json& json) { return DocumentFields::decode<IntakeReceipt>(json); }

    // "Tollhouse returned a receipt that does not match the submitted transaction" (invalidResponse).
    static void validate(const IntakeReceipt& receipt, const std::string& transactionID, std::size_t valueCount);
    // "Secret intake lost its declared destination binding" for a field id that is not
    // host:<namespace>:<key>; "Production receipt does not match the approved secret destinations;
    // inspect current key identities before retrying" when the items name other destinations.
    static void validateIntakeDestinations(const IntakeReceipt& receipt, const std::vector<std::string>& fieldIDs);
};

struct AssistConnectorKey {
    std::string grantId;
    std::string keyType;
    std::string keySha256;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("grantId", &AssistConnectorKey::grantId), field("keyType", &AssistConnectorKey::keyType),
                               field("keySha256", &AssistConnectorKey::keySha256));
    }
    static AssistConnectorKey decode(const nlohmann::json& json) { return DocumentFields::decode<AssistConnectorKey>(json); }
    friend bool operator==(const AssistConnectorKey&, const AssistConnectorKey&) = default;
};

}  // namespace vantle
