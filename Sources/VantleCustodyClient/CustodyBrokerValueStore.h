#pragma once

// A small key-value view of custody records: each call builds one request, hands it to the
// client once, accepts only the outcomes its operation allows and returns a plain result. It
// never retries, never caches and never turns a failure into an absent value.
//
// After CustodyBrokerClientError::outcomeUnknown from create, replace, upsert or remove, the
// write may or may not have landed: read(service, account) or exists(service, account) tells
// which, and the caller decides whether to write again.

#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantleCustodyProtocol/CustodyOutcome.h"
#include "VantleCustodyProtocol/CustodyRecordDescriptor.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class CustodyBrokerValueStoreErrorCase { unexpectedOutcome, invalidValue };

class CustodyBrokerValueStoreError : public CaseDetailError<CustodyBrokerValueStoreErrorCase, std::optional<CustodyOutcome>> {
public:
    // "The custody broker returned an unexpected <outcome> outcome"
    static CustodyBrokerValueStoreError unexpectedOutcome(CustodyOutcome outcome);
    // "The custody broker returned an invalid value"
    static CustodyBrokerValueStoreError invalidValue();
    // The outcome of unexpectedOutcome.
    std::optional<CustodyOutcome> outcome() const noexcept { return detail(); }

private:
    CustodyBrokerValueStoreError(Case c, std::optional<CustodyOutcome> outcome, const std::string& sentence);
};

class CustodyBrokerValueStore {
public:
    // The account a list request carries: the request needs a whole record id, but only its
    // service means anything.
    static constexpr std::string_view serviceListAccount = "__service_list__";

    explicit CustodyBrokerValueStore(std::shared_ptr<CustodyBrokerRequesting> client);

    bool exists(const std::string& service, const std::string& account) const;
    // The value, or nothing when the record is missing.
    std::optional<SecretBytes> read(const std::string& service, const std::string& account) const;
    std::vector<CustodyRecordDescriptor> list(const std::string& service) const;
    // True when created; false when a record with that id exists (it is left unchanged).
    bool create(ByteView value, const std::string& service, const std::string& account,
                const std::optional<Bytes>& metadata = std::nullopt) const;
    // True when replaced; false when there is no such record.
    bool replace(ByteView value, const std::string& service, const std::string& account,
                 const std::optional<Bytes>& metadata = std::nullopt) const;
    // created or replaced.
    CustodyOutcome upsert(ByteView value, const std::string& service, const std::string& account,
                          const std::optional<Bytes>& metadata = std::nullopt) const;
    // True when deleted; false when there was no such record.
    bool remove(const std::string& service, const std::string& account) const;

private:
    CustodyResponse send(CustodyOperation operation, const std::string& service, const std::string& account,
                         std::optional<SecretBytes> value = std::nullopt, std::optional<Bytes> metadata = std::nullopt) const;

    std::shared_ptr<CustodyBrokerRequesting> client_;
};

}  // namespace vantle
