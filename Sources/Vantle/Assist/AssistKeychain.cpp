#include "Vantle/Assist/AssistKeychain.h"

#include <string>

namespace vantle::AssistKeychain {

std::shared_ptr<KeychainStore> defaultStore() {
    return std::make_shared<KeychainStore>(std::string(service), KeychainBackend::dataProtection);
}

}  // namespace vantle::AssistKeychain
