#pragma once

#include "VantleCustodyBroker/CustodyRecordStoring.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// Custody records as items of the user's Keychain, all under one service. The item's account is
// a digest of the record identifier, so the item's own names never show the logical service or
// account; the identifier and metadata travel inside the item as a canonical descriptor (the
// generic attribute), the value as the item's data.
class SystemCustodyRecordStore : public CustodyRecordStoring {
public:
    static constexpr std::string_view physicalService = "brassfield.vantle.custody-broker.v1";

    // No keychain: the user's item store (KeychainItems()).
    explicit SystemCustodyRecordStore(std::shared_ptr<KeychainItems> keychain = nullptr);

    // SHA-256 of service, U+0000, account, as 64 lower-case hex digits.
    static std::string physicalAccount(const CustodyRecordID& record);

    bool exists(const CustodyRecordID& record) override;
    std::vector<CustodyRecordDescriptor> list(std::string_view service) override;
    std::optional<SecretBytes> read(const CustodyRecordID& record) override;
    bool create(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) override;
    bool replace(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) override;
    CustodyOutcome upsert(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) override;
    bool remove(const CustodyRecordID& record) override;

private:
    KeychainItems& keychain();
    std::shared_ptr<KeychainItems> keychain_;
};

}  // namespace vantle
