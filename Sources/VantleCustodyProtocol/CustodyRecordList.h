#pragma once

#include "VantleCustodyProtocol/CustodyRecordDescriptor.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The records of one service: at most 4096, in record order, no identifier twice. The
// constructor does not sort: a caller holding records in another order sorts them first.
class CustodyRecordList {
public:
    static constexpr std::string_view schema = "vantle.custody-record-list.v1";
    static constexpr std::size_t maximumRecords = 4096;
    static constexpr std::size_t maximumCanonicalBytes = 2097152;

    // Raises invalidDocument when the records break the order, the count or the uniqueness rule.
    explicit CustodyRecordList(std::vector<CustodyRecordDescriptor> records);

    const std::string& schemaVersion() const noexcept { return schemaVersion_; }
    const std::vector<CustodyRecordDescriptor>& records() const noexcept { return records_; }

    static bool validRecords(const std::vector<CustodyRecordDescriptor>& records);

    Bytes canonicalData() const;
    static CustodyRecordList decodeCanonical(ByteView bytes);

    friend bool operator==(const CustodyRecordList& a, const CustodyRecordList& b) {
        return a.schemaVersion_ == b.schemaVersion_ && a.records_ == b.records_;
    }

private:
    std::string schemaVersion_;
    std::vector<CustodyRecordDescriptor> records_;
};

}  // namespace vantle
