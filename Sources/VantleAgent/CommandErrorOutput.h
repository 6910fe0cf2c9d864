/*
 * Turns one sentence into the tool's error document and gives its JSON under the name the output
 * writers call.
 */
#pragma once

#include "VantleDocuments/ErrorDocument.h"

#include <string>
#include <utility>

namespace vantle {

// The tool's error document: {"message":<sentence>,"status":"error"}.
struct CommandErrorOutput : ErrorDocument {
    explicit CommandErrorOutput(std::string message) : ErrorDocument{std::move(message)} {}

    BridgeJSONValue bridgeJSON() const { return toJSON(); }
};

}  // namespace vantle
