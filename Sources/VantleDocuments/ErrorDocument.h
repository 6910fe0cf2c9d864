#pragma once

// The one-line refusal the tool and every lane print: {"message":<sentence>,"status":"error"}.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <string>
#include <tuple>

namespace vantle {

struct ErrorDocument {
    std::string message;
    std::string status = "error";

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("message", &ErrorDocument::message), field("status", &ErrorDocument::status));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

}  // namespace vantle
