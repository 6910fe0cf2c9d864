#pragma once

// The one-line refusal the tool and every lane print: {"message":<sentence>,"status":"error"}.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <string>
#include <string_view>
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

    // The sentence as a terminal shows it, for the plain copy that follows the document on standard
    // error: the document's JSON escapes what a person is told to copy (a command, the slashes of an
    // address). Its lines stay lines; any other control character (C0, DEL or C1) would be the
    // terminal's instruction, not text, and shows as "?".
    static std::string terminalCopy(std::string_view message);
};

}  // namespace vantle
