#pragma once

#include "VantleCustodyProtocol/CustodyRecordID.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <optional>

namespace vantle {

// One entry of a record list, and what the broker keeps beside each stored value: the record
// identifier and its optional metadata (1 to 4096 bytes when present).
class CustodyRecordDescriptor {
public:
    static constexpr std::size_t maximumMetadataBytes = 4096;
    static constexpr std::size_t maximumCanonicalBytes = 8192;

    // Raises invalidDocument when the metadata is present but empty or too long.
    CustodyRecordDescriptor(CustodyRecordID record, std::optional<Bytes> metadata);

    const CustodyRecordID& record() const noexcept { return record_; }
    const std::optional<Bytes>& metadata() const noexcept { return metadata_; }

    static bool validMetadata(const std::optional<Bytes>& metadata) noexcept;

    Bytes canonicalData() const;
    static CustodyRecordDescriptor decodeCanonical(ByteView bytes);

    // The object form inside a record list; the raw form serves decoding before validation.
    static void write(CustodyCanonicalJSON::Writer& writer, std::string_view service, std::string_view account,
                      const std::optional<Bytes>& metadata);
    void write(CustodyCanonicalJSON::Writer& writer) const { write(writer, record_.service(), record_.account(), metadata_); }

    friend bool operator==(const CustodyRecordDescriptor& a, const CustodyRecordDescriptor& b) {
        return a.record_ == b.record_ && a.metadata_ == b.metadata_;
    }

private:
    CustodyRecordID record_;
    std::optional<Bytes> metadata_;
};

}  // namespace vantle
