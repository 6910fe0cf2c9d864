#pragma once

// The one typed command of an `invite` command line, with every default filled in. Made by
// InviteCommandParser; read by the app's invite lane.

#include "VantleDeviceProtocol/InviteAccessRequest.h"
#include "VantleDeviceProtocol/PartyRole.h"
#include "VantleDocuments/UseProfile.h"

#include <optional>
#include <string>

namespace vantle {

// `invite <name> --group <project> [--role …] [--profile …] [--request-access-days <n> [--reason …]]`
struct InviteCommand {
    std::string inviteeDisplayName;
    std::string project;
    PartyRole role = PartyRole::equal;                 // equal or successor
    std::optional<UseProfile> profile;                 // absent when --profile was not given
    std::optional<InviteAccessRequest> accessRequest;  // present exactly when days were given

    friend bool operator==(const InviteCommand&, const InviteCommand&) = default;
};

}  // namespace vantle
