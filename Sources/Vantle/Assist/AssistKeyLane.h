#pragma once

// The lane --assist-key [--json]: this computer's tunnel public key, with what an operator needs
// to admit it at the rendezvous connector: one production-tool command per active grant, and a
// connector authorized_keys line restricted to forwarding the grants' rendezvous ports. The key
// pair is made on first use. Without --json a short text for a person; with it, one JSON receipt.

#include "Vantle/Assist/AssistGrantStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistKeyLane {

inline constexpr std::string_view flag = "--assist-key";
inline constexpr std::string_view activeNote =
    "This is the PUBLIC half and nothing else — the private key never leaves this computer. Installing it authorizes nothing "
    "on its own: this machine must still dial out, and the grant's expiry and either side's cut remain independent paths "
    "to the same end.";
inline constexpr std::string_view idleNote =
    "No grant is active on this computer yet, so no rendezvous port is fixed. The key above is still the right one to send: "
    "it is stable for this machine and an operator can install it the moment a grant exists.";

struct Receipt {
    std::string status = "ok";
    BridgeDate generatedAt{};
    std::string tunnelPublicKey;
    std::string rendezvousHost;  // empty while the setting is missing
    std::string rendezvousUser;
    std::vector<std::int64_t> rendezvousPorts;
    std::vector<std::string> activeGrantIds;
    std::vector<std::string> installCommands;
    std::optional<std::string> authorizedKeysLine;
    std::string note;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &Receipt::status), field("generatedAt", &Receipt::generatedAt),
                               field("tunnelPublicKey", &Receipt::tunnelPublicKey), field("rendezvousHost", &Receipt::rendezvousHost),
                               field("rendezvousUser", &Receipt::rendezvousUser), field("rendezvousPorts", &Receipt::rendezvousPorts),
                               field("activeGrantIds", &Receipt::activeGrantIds), field("installCommands", &Receipt::installCommands),
                               field("authorizedKeysLine", &Receipt::authorizedKeysLine), field("note", &Receipt::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// G as it is when it passes isValidGrantIdentifier, else between single quotes with each inner
// quote written '\'': the command is pasted into a shell, and the id was chosen by the peer.
std::string shellWord(std::string_view grantId);
// "tollhouse host-ssh assist-key-add --grant <G> --key '<K>' --confirm".
std::string installCommand(std::string_view grantId, std::string_view publicKey);
// "restrict,port-forwarding,permitlisten=\"127.0.0.1:P1\",… K" for ports already sorted.
std::string authorizedKeysLine(std::string_view publicKey, const std::vector<std::int64_t>& ports);
// The grants live at now, in any order, make the ports (a sorted set), the sorted ids and their commands.
Receipt receipt(const std::string& publicKey, const std::vector<StoredAssistGrant>& grants, const std::string& rendezvousHost,
                BridgeDate now);
std::string humanReport(const Receipt& receipt);

// The lane; 0 with its output, 1 with an error document when the key pair can be neither read nor made.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::AssistKeyLane
