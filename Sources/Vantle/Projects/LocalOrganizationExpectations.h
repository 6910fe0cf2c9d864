#pragma once

// Which people this computer expects among the custodians of a project, for the protected-files
// operation: the expected custodian names of the organization that owns the project, less this
// computer's own party in that organization's group. Only an answer that found this computer's
// party is checked against an archive's recipients; without one nothing is checked.

#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct CustodianExpectation {
    std::vector<std::string> expectedNames;  // without this computer's own party's name once it was found
    bool localPartyFound = false;

    friend bool operator==(const CustodianExpectation&, const CustodianExpectation&) = default;
};

class OrganizationCustodianExpectations {
public:
    virtual ~OrganizationCustodianExpectations() = default;
    // Nothing when no organization owns the project; throws when a registry cannot be read.
    virtual std::optional<CustodianExpectation> expectation(std::string_view project) const = 0;  // `expectation(forProject:)`
};

class LocalOrganizationExpectations final : public OrganizationCustodianExpectations {
public:
    using LocalDeviceKeyId = std::function<std::optional<std::string>()>;

    LocalOrganizationExpectations(OrganizationRegistry organizations, GroupRegistry groups,
                                  LocalDeviceKeyId localDeviceKeyId = &LocalOrganizationExpectations::bestEffortLocalDeviceKeyId);

    // The owning organization (retired ones and retired projects count), its expected custodian
    // names in member order, and, when this computer's key is among the devices of the group of
    // the same id, those names of the members whose party still holds a device in that group,
    // without its own party's (trimmed, lower-cased comparison).
    std::optional<CustodianExpectation> expectation(std::string_view project) const override;

    // This process's device key id from the identity it already loaded, else from the stored
    // identity (never made here); nothing when there is none or it cannot be read.
    static std::optional<std::string> bestEffortLocalDeviceKeyId();

private:
    OrganizationRegistry organizations_;
    GroupRegistry groups_;
    LocalDeviceKeyId localDeviceKeyId_;
};

}  // namespace vantle
