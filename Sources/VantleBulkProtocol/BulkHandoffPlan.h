#pragma once

// The value-free documents of a bulk handoff: the plan an agent writes (which project field each
// row fills, which key identity it replaces, and from which source the consuming program really
// reads the credential), its static checks and digest, the exclusion policy that keeps roots and
// rotation-managed fields out of every handoff, and the resolved plan the app accepts after
// checking each row against the live production schema. A plan never carries a value: the person
// types or pastes the values into the app's masked fields later.
//
// Every refusal is BulkProtocolError::invalid with one sentence; a plan that parses is judged by
// staticRejections(), and any rejection refuses it whole.

#include "VantleCredentialProofs/Plans/BulkHandoffRejection.h"
#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class BulkHandoffConsumerReadPath { governed, appSettings, undetermined };
constexpr auto enumNames(BulkHandoffConsumerReadPath) {
    using enum BulkHandoffConsumerReadPath;
    return std::to_array<EnumName<BulkHandoffConsumerReadPath>>(
        {{governed, "governed"}, {appSettings, "app-settings"}, {undetermined, "undetermined"}});
}

enum class BulkHandoffRowAction { create, replace };
constexpr auto enumNames(BulkHandoffRowAction) {
    using enum BulkHandoffRowAction;
    return std::to_array<EnumName<BulkHandoffRowAction>>({{create, "create"}, {replace, "replace"}});
}

enum class BulkHandoffRowEffect { inEffect, deliveredNotInEffect };
constexpr auto enumNames(BulkHandoffRowEffect) {
    using enum BulkHandoffRowEffect;
    return std::to_array<EnumName<BulkHandoffRowEffect>>({{inEffect, "in-effect"}, {deliveredNotInEffect, "delivered-not-in-effect"}});
}

struct BulkHandoffPlanRow {
    std::string project;
    std::string field;
    std::optional<std::string> replaceKeyId;
    BulkHandoffConsumerReadPath consumerReadPath = BulkHandoffConsumerReadPath::undetermined;
    bool acknowledgeNotInEffect = false;

    // The field's last non-empty ":"-separated piece, upper-cased; the whole field upper-cased
    // when no piece is left.
    std::string declaredKeyName() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = BulkHandoffPlanRow;
        return std::make_tuple(field("project", &R::project), field("field", &R::field), field("replaceKeyId", &R::replaceKeyId),
                               field("consumerReadPath", &R::consumerReadPath),
                               field("acknowledgeNotInEffect", &R::acknowledgeNotInEffect));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const BulkHandoffPlanRow&, const BulkHandoffPlanRow&) = default;
};

struct BulkHandoffPlanRequest {
    static constexpr std::string_view schemaVersionLabel = "quillmark.bulk-plan.v1";
    static constexpr std::size_t maxRows = 200;
    static constexpr std::string_view dryRunProject = "dry-run";
    // A document of more bytes is refused before any parsing.
    static constexpr std::size_t maximumDocumentBytes = 524288;

    std::string schemaVersion{schemaVersionLabel};
    std::string requester;
    std::string reason;
    bool dryRun = false;
    std::vector<BulkHandoffPlanRow> rows;
    std::optional<AgentRequestOrigin> origin;

    BulkHandoffPlanRequest() = default;
    BulkHandoffPlanRequest(std::string requester, std::string reason, bool dryRun, std::vector<BulkHandoffPlanRow> rows,
                           std::optional<AgentRequestOrigin> origin);

    // The strict reading, in this order: the byte limit, JSON (a key named twice within one object
    // is not JSON here), no value-shaped member at any depth, an object at the top, known members
    // only (the first unknown in ascending order named), a rows array, rows that are objects of
    // known members only, then typed members whose failure names the place ("rows[2].field").
    // Checks no content: that is staticRejections(). Throws BulkProtocolError::invalid.
    static BulkHandoffPlanRequest parse(ByteView bytes);

    // Every finding of the static checks, document-level ones first, then each row's in row order
    // (rows beyond the limit included); empty when the plan passes. Never throws.
    std::vector<BulkHandoffRejection> staticRejections() const;

    // The bridge encoder's bytes of the decoded plan (sorted keys, the two flags always written),
    // and "sha256:" with the 64 lower-case hex digits of their SHA-256.
    Bytes canonicalData() const;
    std::string digest() const;
    // The 64 hexadecimal characters of "sha256:<64 lower-case hex>"; throws
    // BulkProtocolError::invalid("A bulk plan digest must be sha256:<64 hexadecimal characters>").
    static std::string digestStem(std::string_view digest);

    static constexpr auto fields() {
        using DocumentFields::field;
        using Self = BulkHandoffPlanRequest;
        return std::make_tuple(field("schemaVersion", &Self::schemaVersion), field("requester", &Self::requester),
                               field("reason", &Self::reason), field("dryRun", &Self::dryRun),
                               field("rows", &Self::rows, DocumentFields::OneWayList<BulkHandoffPlanRow>{}),
                               field("origin", &Self::origin));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const BulkHandoffPlanRequest&, const BulkHandoffPlanRequest&) = default;
};

// Bootstrap roots, master encryption roots and rotation-managed fields never go through a bulk
// handoff: each has a phased ceremony of its own.
namespace BulkHandoffExclusionPolicy {

enum class Exclusion { cairnholdBootstrapRoot, masterEncryptionRoot, infraRotationManaged };

std::string_view code(Exclusion exclusion) noexcept;
std::string_view message(Exclusion exclusion) noexcept;
// The key name upper-cased, then bootstrap roots, encryption roots and rotation-managed names,
// in that order.
std::optional<Exclusion> exclusion(std::string_view keyName);

}  // namespace BulkHandoffExclusionPolicy

namespace BulkHandoffDestinationCatalog {
inline constexpr std::string_view dryRunDestinationId = "dry-run-sink";
inline constexpr std::string_view governedPlaneDestinationId = "tollhouse-cairnhold-intake";
inline constexpr std::string_view cairnholdV2DestinationId = "tollhouse-cairnhold-v2-intake";
inline constexpr bool cairnholdV2IsLive = false;
constexpr std::string_view destinationId(bool dryRun) noexcept { return dryRun ? dryRunDestinationId : governedPlaneDestinationId; }
}  // namespace BulkHandoffDestinationCatalog

struct ResolvedBulkHandoffRow {
    std::string rowId;
    std::string project;
    std::string namespace_;  // "namespace"
    std::string fieldId;
    std::string key;
    BulkHandoffRowAction action = BulkHandoffRowAction::create;
    std::optional<std::string> expectedKeyId;
    BulkHandoffRowEffect effect = BulkHandoffRowEffect::inEffect;
    std::string destinationId;

    // Throws BulkProtocolError::invalid: identifiers, then the key identity a replacement needs,
    // then none for a create.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ResolvedBulkHandoffRow;
        return std::make_tuple(field("rowId", &R::rowId), field("project", &R::project), field("namespace", &R::namespace_),
                               field("fieldId", &R::fieldId), field("key", &R::key), field("action", &R::action),
                               field("expectedKeyId", &R::expectedKeyId), field("effect", &R::effect),
                               field("destinationId", &R::destinationId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ResolvedBulkHandoffRow decode(const nlohmann::json& json) { return DocumentFields::decode<ResolvedBulkHandoffRow>(json); }
    friend bool operator==(const ResolvedBulkHandoffRow&, const ResolvedBulkHandoffRow&) = default;
};

struct ResolvedBulkHandoffPlan {
    static constexpr std::string_view schemaVersionLabel = "quillmark.bulk-resolved-plan.v1";

    std::string schemaVersion{schemaVersionLabel};
    std::string digest;
    BridgeDate createdAt{};
    bool dryRun = false;
    std::string reason;
    std::string requester;
    std::vector<ResolvedBulkHandoffRow> rows;
    std::optional<AgentRequestOrigin> origin;

    ResolvedBulkHandoffPlan() = default;
    ResolvedBulkHandoffPlan(std::string digest, BridgeDate createdAt, bool dryRun, std::string reason, std::string requester,
                            std::vector<ResolvedBulkHandoffRow> rows, std::optional<AgentRequestOrigin> origin);

    // Throws BulkProtocolError::invalid (or the origin's own refusal) naming the first fault.
    void validate() const;
    std::int64_t notInEffectCount() const noexcept;

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = ResolvedBulkHandoffPlan;
        return std::make_tuple(field("schemaVersion", &P::schemaVersion), field("digest", &P::digest), field("createdAt", &P::createdAt),
                               field("dryRun", &P::dryRun), field("reason", &P::reason), field("requester", &P::requester),
                               field("rows", &P::rows), field("origin", &P::origin));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    Bytes encoded() const { return BridgeJSON::encode(toJSON()); }
    // Shapes only; throws DocumentError.
    static ResolvedBulkHandoffPlan decode(const nlohmann::json& json);
    friend bool operator==(const ResolvedBulkHandoffPlan&, const ResolvedBulkHandoffPlan&) = default;
};

}  // namespace vantle
