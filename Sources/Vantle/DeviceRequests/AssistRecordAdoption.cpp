#include "Vantle/DeviceRequests/AssistRecordAdoption.h"

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistRecordFile.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTrustFolder.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/Keychain/OlderVersionTrace.h"
#include "VantlePlatform/ItemStore/HomeRecordAdoption.h"

#include <exception>
#include <functional>
#include <string_view>

namespace vantle::AssistRecordAdoption {

namespace {

// A document of Record rows, as its store would load it.
template <class Record>
bool decodesAsRows(ByteView bytes) {
    (void)AssistRecordFile::decode<Record>(Bytes(bytes.begin(), bytes.end()));
    return true;
}

bool decodesAsAdmittedKeys(ByteView bytes) { return AssistProvisioner::isOwnDocument(stringOf(bytes)); }

struct Record {
    std::string_view name;
    std::function<bool(ByteView)> decodes;
};

// The records of one home folder into one protected folder, by the one adoption step: each record
// on its own, so one that does not read leaves the others to go.
void adoptFolder(const std::filesystem::path& home, const std::filesystem::path& relative, const std::vector<Record>& records,
                 std::vector<std::string>& adopted) {
    const auto find = [&records](std::string_view name) -> const Record* {
        for (const Record& record : records)
            if (record.name == name) return &record;
        return nullptr;
    };
    const HomeRecordAdoption::Outcome outcome = HomeRecordAdoption::adoptOnce(
        {home, relative, ".adopted-from-home", [&find](std::string_view name) { return find(name) != nullptr; },
         [&find](std::string_view name, ByteView content) { return find(name)->decodes(content); }, AssistStoreFolder::maximumFileBytes,
         OlderVersionTrace::ranHere});
    adopted.insert(adopted.end(), outcome.adopted.begin(), outcome.adopted.end());
}

}  // namespace

std::vector<std::string> run(const std::filesystem::path& assistFolder, const std::filesystem::path& peerSecretEntryFolder) {
    std::vector<std::string> adopted;
    try {
        adoptFolder(assistFolder, std::filesystem::path(AssistTrustFolder::assistRecords),
                    {
                        {AssistGrantStore::fileName, decodesAsRows<StoredAssistGrant>},
                        {AssistProvisioner::fileName, decodesAsAdmittedKeys},
                        {OutboundAssistStore::fileName, decodesAsRows<OutboundAssistGrant>},
                        {OutboundAccessRequestStore::fileName, decodesAsRows<PendingOutboundAccessRequest>},
                    },
                    adopted);
    } catch (const std::exception&) {
    }
    try {
        adoptFolder(peerSecretEntryFolder, std::filesystem::path(OutboundPeerSecretEntryStore::protectedFolder),
                    {{OutboundPeerSecretEntryStore::fileName, decodesAsRows<PendingPeerSecretEntry>}}, adopted);
    } catch (const std::exception&) {
    }
    return adopted;
}

void run() {
    try {
        (void)run(assistStoreDefaultDirectory(), OutboundPeerSecretEntryStore::homeDirectory());
    } catch (const std::exception&) {
        // No home: nothing was ever kept there.
    }
}

}  // namespace vantle::AssistRecordAdoption
