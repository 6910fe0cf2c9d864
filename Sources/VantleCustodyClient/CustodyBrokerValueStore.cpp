/*
 * Turns plain service and account strings into custody requests and the broker's outcomes back
 * into bools, optionals and lists. Every public call goes through send, then compares the outcome
 * with the few its operation may give; any other outcome is thrown as an error that carries it.
 * Exceptions from the client pass through untouched.
 */
#include "VantleCustodyClient/CustodyBrokerValueStore.h"

#include "VantleCustodyProtocol/CustodyRecordList.h"

namespace vantle {

CustodyBrokerValueStoreError::CustodyBrokerValueStoreError(Case c, std::optional<CustodyOutcome> outcome, const std::string& sentence)
    : CaseDetailError(c, sentence, outcome) {}

CustodyBrokerValueStoreError CustodyBrokerValueStoreError::unexpectedOutcome(CustodyOutcome outcome) {
    return CustodyBrokerValueStoreError(Case::unexpectedOutcome, outcome,
                                        "The custody broker returned an unexpected " + std::string(rawValue(outcome)) + " outcome");
}

CustodyBrokerValueStoreError CustodyBrokerValueStoreError::invalidValue() {
    return CustodyBrokerValueStoreError(Case::invalidValue, std::nullopt, "The custody broker returned an invalid value");
}

CustodyBrokerValueStore::CustodyBrokerValueStore(std::shared_ptr<CustodyBrokerRequesting> client) : client_(std::move(client)) {}

// The one place where requests are built. Each call makes a new request id, so two calls with
// equal arguments are still two separate requests. No lock is taken here: the object holds only
// the client pointer, and the client must accept calls from several threads.
CustodyResponse CustodyBrokerValueStore::send(CustodyOperation operation, const std::string& service, const std::string& account,
                                              std::optional<SecretBytes> value, std::optional<Bytes> metadata) const {
    CustodyRecordID record(service, account);
    CustodyRequest request(CustodyRequest::makeRequestId(), operation, std::move(record), std::move(value), std::move(metadata));
    return client_->perform(request);
}

// A refused answer throws instead of reading as false, so false means that the broker reported the
// record missing.
bool CustodyBrokerValueStore::exists(const std::string& service, const std::string& account) const {
    const CustodyResponse response = send(CustodyOperation::status, service, account);
    if (response.outcome() == CustodyOutcome::present) return true;
    if (response.outcome() == CustodyOutcome::missing) return false;
    throw CustodyBrokerValueStoreError::unexpectedOutcome(response.outcome());
}

std::optional<SecretBytes> CustodyBrokerValueStore::read(const std::string& service, const std::string& account) const {
    // Not const, unlike the responses in the other methods, because the value is moved out of it
    // below.
    CustodyResponse response = send(CustodyOperation::read, service, account);
    if (response.outcome() == CustodyOutcome::missing) return std::nullopt;
    if (response.outcome() != CustodyOutcome::found) throw CustodyBrokerValueStoreError::unexpectedOutcome(response.outcome());
    // The broker's store rejects empty values on write and on read, so a found answer with no
    // bytes is a broken answer, not an empty record.
    if (!response.value() || response.value()->empty()) throw CustodyBrokerValueStoreError::invalidValue();
    SecretBytes value = std::move(*response.value());
    // A move leaves the optional engaged around a moved-from object; the reset makes the response
    // hold no value at all.
    response.value().reset();
    return value;
}

std::vector<CustodyRecordDescriptor> CustodyBrokerValueStore::list(const std::string& service) const {
    const CustodyResponse response = send(CustodyOperation::list, service, std::string(serviceListAccount));
    // A listed answer without a value also ends here, so the error can name the listed outcome
    // itself.
    if (response.outcome() != CustodyOutcome::listed || !response.value()) {
        throw CustodyBrokerValueStoreError::unexpectedOutcome(response.outcome());
    }
    const CustodyRecordList list = CustodyRecordList::decodeCanonical(response.value()->exposedView());
    // One record of another service rejects the whole list instead of being filtered out. An empty
    // list passes and is returned as empty.
    for (const auto& descriptor : list.records()) {
        if (descriptor.record().service() != service) throw CustodyBrokerValueStoreError::invalidValue();
    }
    return list.records();
}

// Conflict is an ordinary false here, while missing throws, since a create does not need an
// existing record.
bool CustodyBrokerValueStore::create(ByteView value, const std::string& service, const std::string& account,
                                     const std::optional<Bytes>& metadata) const {
    const CustodyResponse response = send(CustodyOperation::create, service, account, SecretBytes(value), metadata);
    if (response.outcome() == CustodyOutcome::created) return true;
    if (response.outcome() == CustodyOutcome::conflict) return false;
    throw CustodyBrokerValueStoreError::unexpectedOutcome(response.outcome());
}

// The reverse of create: missing is the ordinary false and conflict throws.
bool CustodyBrokerValueStore::replace(ByteView value, const std::string& service, const std::string& account,
                                      const std::optional<Bytes>& metadata) const {
    const CustodyResponse response = send(CustodyOperation::replace, service, account, SecretBytes(value), metadata);
    if (response.outcome() == CustodyOutcome::replaced) return true;
    if (response.outcome() == CustodyOutcome::missing) return false;
    throw CustodyBrokerValueStoreError::unexpectedOutcome(response.outcome());
}

// There is no false result to give: missing and conflict both throw, and the returned outcome
// tells whether a record was already there.
CustodyOutcome CustodyBrokerValueStore::upsert(ByteView value, const std::string& service, const std::string& account,
                                               const std::optional<Bytes>& metadata) const {
    const CustodyResponse response = send(CustodyOperation::upsert, service, account, SecretBytes(value), metadata);
    if (response.outcome() == CustodyOutcome::created || response.outcome() == CustodyOutcome::replaced) return response.outcome();
    throw CustodyBrokerValueStoreError::unexpectedOutcome(response.outcome());
}

// Deleting an absent record is no error: of two calls in a row, the first returns true and the
// second false, unless the record is created again in between.
bool CustodyBrokerValueStore::remove(const std::string& service, const std::string& account) const {
    const CustodyResponse response = send(CustodyOperation::delete_, service, account);
    if (response.outcome() == CustodyOutcome::deleted) return true;
    if (response.outcome() == CustodyOutcome::missing) return false;
    throw CustodyBrokerValueStoreError::unexpectedOutcome(response.outcome());
}

}  // namespace vantle
