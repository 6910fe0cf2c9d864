/*
 * The schema, configuration and both evidence fields are left out of the initializer list, so they
 * take the defaults declared in the class, whatever the caller passes.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlIdentityStatus.h"

namespace vantle {

InfrastructureControlIdentityStatus::InfrastructureControlIdentityStatus(InfrastructureControlIdentityState state,
                                                                         InfrastructureControlIdentityDescriptor descriptor,
                                                                         std::optional<InfrastructureControlPublicRoot> publicRoot)
    : state(state), descriptor(std::move(descriptor)), publicRoot(std::move(publicRoot)) {}

}  // namespace vantle
