#include "VantleCustodyBroker/SystemCustodyRecordStore.h"

#include "VantleCustodyBroker/CustodyBrokerError.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRequest.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>

namespace vantle {

namespace {

void checkValue(ByteView value) {
    if (value.empty() || value.size() > CustodyRequest::maximumValueBytes)
        throw CustodyProtocolError(CustodyProtocolError::Case::oversized);
}

// Runs one item-store call and reports its failures as Keychain result codes.
template <class Body>
auto keychainCall(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const KeychainItemsError& error) {
        throw CustodyBrokerError::keychain(error.status());
    } catch (const CustodyProtocolError&) {
        throw;
    } catch (const CustodyBrokerError&) {
        throw;
    } catch (const Error&) {
        // Another failure below the item store: the Keychain is not there.
        throw CustodyBrokerError::keychain(KeychainItems::statusNotAvailable);
    }
}

Bytes descriptorBytes(const CustodyRecordID& record, const std::optional<Bytes>& metadata) {
    return CustodyRecordDescriptor(record, metadata).canonicalData();
}

// One write of an item through keychainCall: true once written, false when it fails only with
// `miss` (the item already there for an add, gone for an update).
template <class Write>
bool writeUnless(KeychainItemsError::Case miss, Write&& write) {
    return keychainCall([&] {
        try {
            write();
            return true;
        } catch (const KeychainItemsError& error) {
            if (error.kind() == miss) return false;
            throw;
        }
    });
}

}  // namespace

SystemCustodyRecordStore::SystemCustodyRecordStore(std::shared_ptr<KeychainItems> keychain) : keychain_(std::move(keychain)) {}

KeychainItems& SystemCustodyRecordStore::keychain() {
    if (!keychain_) keychain_ = std::make_shared<KeychainItems>();
    return *keychain_;
}

std::string SystemCustodyRecordStore::physicalAccount(const CustodyRecordID& record) {
    std::string joined = record.service();
    joined.push_back('\0');
    joined += record.account();
    return Hex::encode(Sha256::hash(viewOf(joined)));
}

bool SystemCustodyRecordStore::exists(const CustodyRecordID& record) {
    return keychainCall([&] { return keychain().exists(physicalService, physicalAccount(record)); });
}

std::optional<SecretBytes> SystemCustodyRecordStore::read(const CustodyRecordID& record) {
    auto value = keychainCall([&] { return keychain().data(physicalService, physicalAccount(record)); });
    if (value && value->empty()) throw CustodyBrokerError::keychain(0);
    return value;
}

std::vector<CustodyRecordDescriptor> SystemCustodyRecordStore::list(std::string_view service) {
    if (!CustodyRecordID::validService(service)) throw CustodyProtocolError(CustodyProtocolError::Case::invalidRecord);
    const auto listing = keychainCall([&] { return keychain().allAttributes(physicalService); });
    std::vector<CustodyRecordDescriptor> records;
    // Every item is checked before the filter: one whose descriptor is missing, unreadable or does
    // not hash to its own account was not written by this store. Such an item, like one the item
    // store reports damaged, is left out here and fails on its own when it is read or written, so
    // one bad record does not refuse the listing of every service.
    for (const auto& item : listing.items) {
        if (!item.generic) continue;
        std::optional<CustodyRecordDescriptor> descriptor;
        try {
            descriptor = CustodyRecordDescriptor::decodeCanonical(*item.generic);
        } catch (const std::exception&) {
            continue;
        }
        if (physicalAccount(descriptor->record()) != item.account) continue;
        if (descriptor->record().service() == service) records.push_back(std::move(*descriptor));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return compareRecordOrder(a.record(), b.record()) < 0; });
    return records;
}

bool SystemCustodyRecordStore::create(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) {
    checkValue(value);
    const Bytes generic = descriptorBytes(record, metadata);
    return writeUnless(KeychainItemsError::Case::duplicateItem,
                       [&] { keychain().add(physicalService, physicalAccount(record), value, generic); });
}

bool SystemCustodyRecordStore::replace(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) {
    checkValue(value);
    const Bytes generic = descriptorBytes(record, metadata);
    return writeUnless(KeychainItemsError::Case::itemNotFound,
                       [&] { keychain().update(physicalService, physicalAccount(record), value, generic); });
}

CustodyOutcome SystemCustodyRecordStore::upsert(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) {
    checkValue(value);
    if (replace(value, metadata, record)) return CustodyOutcome::replaced;
    if (create(value, metadata, record)) return CustodyOutcome::created;
    // Another broker created the record in between: update once more.
    const Bytes generic = descriptorBytes(record, metadata);
    keychainCall([&] { keychain().update(physicalService, physicalAccount(record), value, generic); });
    return CustodyOutcome::replaced;
}

bool SystemCustodyRecordStore::remove(const CustodyRecordID& record) {
    return keychainCall([&] { return keychain().remove(physicalService, physicalAccount(record)); });
}

}  // namespace vantle
