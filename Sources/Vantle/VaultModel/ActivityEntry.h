#pragma once

#include "VantleDocuments/BridgeJSON.h"

#include <string>

namespace vantle {

// One row of the main window's activity feed: an announcement of this app or an operator audit row.
struct ActivityEntry {
    std::string message;
    BridgeDate timestamp;

    friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

}  // namespace vantle
