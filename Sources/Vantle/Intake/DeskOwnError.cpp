/*
 * Tells a desk's own error from others by comparing texts, so an identical message set by another
 * job counts as the desk's too.
 */
#include "Vantle/Intake/DeskOwnError.h"

namespace vantle {

const std::optional<std::string>& DeskOwnError::shown(const DeskHost& host) const {
    // Static, so the returned reference stays valid after the call.
    static const std::optional<std::string> none;
    const std::optional<std::string>& current = host.currentError();
    return current && own_ && *current == *own_ ? current : none;
}

void DeskOwnError::dismiss(DeskHost& host) {
    if (shown(host)) host.dismissError();
    own_.reset();
}

void DeskOwnError::fail(DeskHost& host, std::string message) {
    own_ = message;
    host.setErrorMessage(std::move(message));
}

}  // namespace vantle
