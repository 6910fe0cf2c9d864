/*
 * Turns the ports that relay desks share into plain answers: a missing relay throws, while an
 * identity or group list that cannot be had becomes an empty result, so a poll can simply end.
 */
#include "Vantle/Intake/RelayDeskSupport.h"

#include "Vantle/Relay/RelayBaseURL.h"
#include "VantlePlatform/TestHooks/PamError.h"

#include <algorithm>
#include <stdexcept>

namespace vantle::RelayDeskSupport {

const RelayMailbox& requireRelay(const std::shared_ptr<const RelayMailbox>& relay) {
    if (!relay) throw RelayNotSetError();
    return *relay;
}

std::shared_ptr<const DeviceIdentity> identityOrNone(const std::function<std::shared_ptr<const DeviceIdentity>()>& identity) {
    try {
        return identity ? identity() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Needs a failure that holds an exception, since rethrowing a null pointer is undefined.
bool cancelledByPerson(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PamError& error) {
        return error.kind() == PamError::Case::userCancel;
    } catch (...) {
        return false;
    }
}

std::optional<OwnGroups> ownGroups(const std::function<std::shared_ptr<const DeviceIdentity>()>& identity,
                                   const std::function<std::vector<SecretGroup>()>& groups) {
    OwnGroups own;
    try {
        if (!identity) return std::nullopt;
        own.identity = identity();
        if (!own.identity) return std::nullopt;
        own.keyId = own.identity->publicKey().keyID();
        own.groups = groups ? groups() : std::vector<SecretGroup>{};
    } catch (...) {
        return std::nullopt;
    }
    // Keeps a group if at least one device of one party has this key id. With own key K, a group
    // listing J and K stays and one listing only J goes; the order is kept.
    std::erase_if(own.groups, [&](const SecretGroup& group) {
        return std::none_of(group.parties.begin(), group.parties.end(), [&](const Party& party) {
            return std::any_of(party.devices.begin(), party.devices.end(),
                               [&](const DeviceKeyReference& device) { return device.id == own.keyId; });
        });
    });
    return own;
}

}  // namespace vantle::RelayDeskSupport
