#include "Vantle/VaultModel/LoginItemService.h"

#include <stdexcept>

namespace vantle {

void UnavailableLoginItemService::registerItem() {
    throw std::runtime_error("Launch at login is not available on this desktop yet");
}

}  // namespace vantle
