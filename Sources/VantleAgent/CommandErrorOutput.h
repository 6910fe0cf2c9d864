#pragma once

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <string>

namespace vantle {

// The tool's error document: {"message":<sentence>,"status":"error"}.
struct CommandErrorOutput {
    std::string message;
    std::string status = "error";

    explicit CommandErrorOutput(std::string message) : message(std::move(message)) {}

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("message", &CommandErrorOutput::message),
                               DocumentFields::field("status", &CommandErrorOutput::status));
    }
    BridgeJSONValue bridgeJSON() const;
};

}  // namespace vantle
