/*
 * Tries once to give a granted peer's tunnel key to the connector and turns what happened into
 * operator text. install() checks the grant before it touches the client and folds every exception
 * into an Outcome. problem() then maps that Outcome to a sentence, or to nothing on success.
 */
#include "Vantle/Assist/ApprovedGrantConnectorInstall.h"

#include <exception>

namespace vantle::ApprovedGrantConnectorInstall {

namespace {

// The first 200 characters, counted as UTF-8 code points so a cut never splits one.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t index = 0;
    std::size_t taken = 0;
    while (index < text.size() && taken < count) {
        // The first byte is taken whatever it is, then the continuation bytes (10xxxxxx) after it:
        // with count 1, "é" (C3 A9) moves index from 0 to 2.
        ++index;
        while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) ++index;
        ++taken;
    }
    return text.substr(0, index);
}

}  // namespace

Outcome install(const OutboundAssistGrant& grant, AssistConnectorClient& client, BridgeDate now) {
    // A grant whose expiresAt equals now is already over. The key test must stay ahead of the
    // dereference below.
    if (!(now < grant.expiresAt) || !grant.tunnelPublicKey) return NoRetainedKey{};
    try {
        (void)client.addAssistTunnelKey(grant.requestId, *grant.tunnelPublicKey);
        return Installed{};
    } catch (const std::exception& error) {
        return Failed{firstCharacters(error.what(), maximumDetailCharacters)};
    } catch (...) {
        return Failed{"unknown error"};
    }
}

std::optional<std::string> problem(const Outcome& outcome, const std::string& peer) {
    if (std::holds_alternative<Installed>(outcome)) return std::nullopt;
    if (std::holds_alternative<NoRetainedKey>(outcome))
        return peer +
               "'s approval carried no tunnel key, so the connector cannot admit them yet. Run `vantle assist "
               "reprovision` once their computer offers it.";
    // Relies on Failed being the last alternative left; a new one in Outcome needs its own branch
    // above, or std::get throws.
    return peer + " approved, but the connector did not take their tunnel key (" + std::get<Failed>(outcome).detail +
           "). Run `vantle assist reprovision --confirm`.";
}

}  // namespace vantle::ApprovedGrantConnectorInstall
