#include "Vantle/Intake/RelayDeskSupport.h"

#include "VantlePlatform/PamError.h"

#include <stdexcept>

namespace vantle::RelayDeskSupport {

const PairingRuntime& requireRelay(const std::shared_ptr<const PairingRuntime>& relay) {
    if (!relay) throw std::runtime_error("No relay server is set for this installation");
    return *relay;
}

bool cancelledByPerson(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PamError& error) {
        return error.kind() == PamError::Case::userCancel;
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::RelayDeskSupport
