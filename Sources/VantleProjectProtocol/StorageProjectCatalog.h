#pragma once

// The built-in storage projects: the object-storage areas of the projects, each of one or more
// buckets, with the texts a retention lock on it is presented with. Pure data with look-ups; the
// storage workflows of the project workflow catalog name its projects by id, then their buckets.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The texts of one retention lock.
struct StorageRetentionPresentation {
    std::string title;
    std::string pendingMessage;  // before the lock is in place: what enabling it does, for how long, where, whether for ever
    std::string readyMessage;    // once the rule kept under source control is present
    std::string buttonTitle;     // the control that enables the lock

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = StorageRetentionPresentation;
        return std::make_tuple(field("title", &R::title), field("pendingMessage", &R::pendingMessage),
                               field("readyMessage", &R::readyMessage), field("buttonTitle", &R::buttonTitle));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError; checks only the keys' presence and types.
    static StorageRetentionPresentation decode(const nlohmann::json& object) {
        return DocumentFields::decode<StorageRetentionPresentation>(object);
    }
    friend bool operator==(const StorageRetentionPresentation&, const StorageRetentionPresentation&) = default;
};

struct StorageProjectDescriptor {
    std::string id;  // the owning project's id
    std::string selectorLabel;
    std::string title;
    std::string subtitle;
    std::vector<std::string> bucketIDs;
    StorageRetentionPresentation retention;

    static constexpr auto fields() {
        using DocumentFields::field;
        using D = StorageProjectDescriptor;
        return std::make_tuple(field("id", &D::id), field("selectorLabel", &D::selectorLabel), field("title", &D::title),
                               field("subtitle", &D::subtitle), field("bucketIDs", &D::bucketIDs), field("retention", &D::retention));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError; checks only the keys' presence and types.
    static StorageProjectDescriptor decode(const nlohmann::json& object) {
        return DocumentFields::decode<StorageProjectDescriptor>(object);
    }
    friend bool operator==(const StorageProjectDescriptor&, const StorageProjectDescriptor&) = default;
};

namespace StorageProjectCatalog {

// The built-in descriptors in their fixed order; made once, on first use.
const std::vector<StorageProjectDescriptor>& all();
std::vector<std::string> ids();
// The first descriptor whose id is exactly this text (case and all); nothing for another.
std::optional<StorageProjectDescriptor> project(std::string_view id);
// Its buckets; none for an unknown id.
std::vector<std::string> bucketIDs(std::string_view project);

}  // namespace StorageProjectCatalog

}  // namespace vantle
