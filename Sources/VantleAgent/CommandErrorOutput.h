#pragma once

#include "VantleDocuments/BridgeJSON.h"

#include <string>

namespace vantle {

// The tool's error document: {"message":<sentence>,"status":"error"}.
struct CommandErrorOutput {
    std::string message;
    std::string status = "error";

    explicit CommandErrorOutput(std::string message) : message(std::move(message)) {}
    BridgeJSONValue bridgeJSON() const;
};

}  // namespace vantle
