/*
 * Forwards Keychain value operations to a broker-backed store, turning each service and account
 * view into an owned string on the way. Nothing is cached or caught here, so each call reaches the
 * store anew and its exceptions pass straight to the caller.
 */
#include "Vantle/Keychain/CustodyKeychainValues.h"

namespace vantle {

CustodyKeychainValues::CustodyKeychainValues(std::shared_ptr<CustodyBrokerRequesting> client) : store_(std::move(client)) {}

std::optional<SecretBytes> CustodyKeychainValues::read(std::string_view service, std::string_view account) {
    return store_.read(std::string(service), std::string(account));
}

void CustodyKeychainValues::upsert(ByteView value, std::string_view service, std::string_view account) {
    (void)store_.upsert(value, std::string(service), std::string(account));
}

bool CustodyKeychainValues::create(ByteView value, std::string_view service, std::string_view account) {
    // The store's answer is handed on unchanged, as in replace, remove and exists; upsert alone
    // discards it.
    return store_.create(value, std::string(service), std::string(account));
}

bool CustodyKeychainValues::replace(ByteView value, std::string_view service, std::string_view account) {
    return store_.replace(value, std::string(service), std::string(account));
}

bool CustodyKeychainValues::remove(std::string_view service, std::string_view account) {
    return store_.remove(std::string(service), std::string(account));
}

bool CustodyKeychainValues::exists(std::string_view service, std::string_view account) {
    return store_.exists(std::string(service), std::string(account));
}

// Returns account names only, in the order the store lists them; an empty listing gives an empty
// vector.
std::vector<std::string> CustodyKeychainValues::accounts(std::string_view service) {
    std::vector<std::string> names;
    for (const auto& descriptor : store_.list(std::string(service))) names.push_back(descriptor.record().account());
    return names;
}

}  // namespace vantle
