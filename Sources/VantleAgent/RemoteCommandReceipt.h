#pragma once

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <string>

namespace vantle {

// What the tool prints once a command file lies in the app's command queue. It says only that
// the file was queued: the tool never looks whether the app is running.
struct RemoteCommandReceipt {
    static constexpr std::string_view queuedNote = "Vantle will act on this within a few seconds if it is running.";

    std::string status = "queued";
    std::string command;  // the command file's name
    std::string note{queuedNote};

    explicit RemoteCommandReceipt(std::string command) : command(std::move(command)) {}

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("status", &RemoteCommandReceipt::status),
                               DocumentFields::field("command", &RemoteCommandReceipt::command),
                               DocumentFields::field("note", &RemoteCommandReceipt::note));
    }
    BridgeJSONValue bridgeJSON() const;
};

}  // namespace vantle
