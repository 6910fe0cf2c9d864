/*
 * Forwards each fill to SecureRandom through one object without state, built at the first call of
 * system() and handed to every caller by reference.
 */
#include "VantleDeviceProtocol/GroupCustodyRandomSource.h"

#include "VantlePlatform/Crypto/SecureRandom.h"

namespace vantle {

namespace {

class SystemGroupCustodyRandomSource final : public GroupCustodyRandomSource {
public:
    void fill(std::uint8_t* data, std::size_t count) override { SecureRandom::fill(data, count); }
};

}  // namespace

GroupCustodyRandomSource& GroupCustodyRandomSource::system() {
    static SystemGroupCustodyRandomSource source;
    return source;
}

}  // namespace vantle
