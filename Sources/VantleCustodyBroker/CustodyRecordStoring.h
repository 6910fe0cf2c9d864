#pragma once

#include "VantleCustodyProtocol/CustodyOutcome.h"
#include "VantleCustodyProtocol/CustodyRecordDescriptor.h"
#include "VantleCustodyProtocol/CustodyRecordID.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vantle {

// Where the broker engine keeps custody records. Every operation may fail.
class CustodyRecordStoring {
public:
    virtual ~CustodyRecordStoring() = default;

    virtual bool exists(const CustodyRecordID& record) = 0;
    // The records of one service, in record order.
    virtual std::vector<CustodyRecordDescriptor> list(std::string_view service) = 0;
    virtual std::optional<SecretBytes> read(const CustodyRecordID& record) = 0;
    // true: created; false: a record with that identifier exists (left untouched).
    virtual bool create(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) = 0;
    // true: replaced; false: no such record.
    virtual bool replace(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) = 0;
    // created or replaced.
    virtual CustodyOutcome upsert(ByteView value, const std::optional<Bytes>& metadata, const CustodyRecordID& record) = 0;
    // The delete operation: true deleted; false no such record.
    virtual bool remove(const CustodyRecordID& record) = 0;
};

}  // namespace vantle
