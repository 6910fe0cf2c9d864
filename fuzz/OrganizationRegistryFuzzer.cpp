// The organization registry's file as the registry reads it (a restore from the recovery vault
// writes it back whole). The reader refuses only with the bridge's decoding errors; what it reads
// and the rules accept encodes to bytes that read back equal, encoding is a fixed point, and the
// people of each organization are one partition of its member entries.

#include "AgentBridgeChecks.h"

#include "VantleProjectProtocol/OrganizationError.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Organization> organizations;
    try {
        organizations = OrganizationRegistry::decodeDocument(ByteView(data, size));
    } catch (const DocumentError& error) {
        fuzz::checkRefusal(error);
        return 0;
    }
    for (const Organization& organization : organizations) {
        try {
            organization.validate();
        } catch (const OrganizationError& error) {
            fuzz::checkRefusal(error);
            continue;
        }
        std::size_t grouped = 0;
        std::set<std::string> ids;
        for (const OrganizationPerson& person : organization.people()) {
            grouped += person.membershipIds.size();
            require(ids.insert(person.id).second, "each person appears once");
            require(person.holdsOrganizationKey || !person.isAdmin, "an admin holds the organization key");
        }
        require(grouped == organization.members.size(), "every member entry belongs to exactly one person");
        require(organization.distinctAdminCount() >= 1, "a valid organization has an admin person");
    }
    const Bytes encoded = BridgeJSON::encode(BridgeJSON::documentArray(organizations));
    std::vector<Organization> again;
    try {
        again = OrganizationRegistry::decodeDocument(encoded);
    } catch (const DocumentError&) {
        fuzz::fail("what was read encodes to bytes that are read again");
    }
    require(again == organizations, "the re-encoded registry reads back equal");
    require(BridgeJSON::encode(BridgeJSON::documentArray(again)) == encoded, "encoding a read registry is a fixed point");
    return 0;
}
