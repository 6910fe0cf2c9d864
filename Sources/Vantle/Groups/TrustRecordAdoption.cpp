/*
 * Describes, store by store, which old home files may move into protected state, and then hands
 * each description to HomeRecordAdoption. stores() only builds the list: a source, a destination,
 * a name filter, a content check, a size limit and the test for an older version. run() walks that
 * list in order and keeps each store's failure to itself. Two helpers cover the common shapes, a
 * single named file and a folder of custody documents, while stores with their own record names
 * are written out in place.
 */
#include "Vantle/Groups/TrustRecordAdoption.h"

#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Groups/GroupCustodyStore.h"
#include "Vantle/Groups/GroupCustodyStoreFiles.h"
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "Vantle/Keychain/OlderVersionTrace.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizationReceiptStore.h"

#include <string>

namespace vantle::TrustRecordAdoption {

namespace {

// Far above any store's file; the stores' own limits are smaller still.
constexpr std::size_t largestAdoptedRecord = 64 * 1024 * 1024;

// Builds the entry for a store that keeps everything in one file. The file name is part of the
// third value, so two such stores sharing a protected folder still get different ones. The lambdas
// own their copy of the name and the decoder, because they outlive this call and its string_view
// parameters.
HomeRecordAdoption::Records oneFile(std::filesystem::path home, std::string_view protectedFolder, std::string_view fileName,
                                    std::function<bool(ByteView)> decodesContent) {
    return {std::move(home),
            std::filesystem::path(protectedFolder),
            ".adopted-from-home-" + std::string(fileName),
            [name = std::string(fileName)](std::string_view candidate) { return candidate == name; },
            [decodesContent = std::move(decodesContent)](std::string_view, ByteView content) { return decodesContent(content); },
            largestAdoptedRecord,
            OlderVersionTrace::ranHere};
}

// One of the custody stores written outside this system: every ".json" document that decodes.
HomeRecordAdoption::Records custodyFolder(std::filesystem::path home, std::string_view protectedFolder) {
    return {std::move(home),
            std::filesystem::path(protectedFolder),
            ".adopted-from-home",
            [](std::string_view name) { return GroupCustodyStoreFiles::isDocumentName(name); },
            [](std::string_view, ByteView content) {
                (void)BridgeJSON::decode(content);
                // The decoded value is dropped and the answer here is only ever true, so content
                // can be refused only by an exception leaving decode().
                return true;
            },
            largestAdoptedRecord,
            OlderVersionTrace::ranHere};
}

}  // namespace

std::vector<HomeRecordAdoption::Records> stores() {
    std::vector<HomeRecordAdoption::Records> all;
    // decodeDocument() is wrapped because its result is not needed: getting past it counts as a
    // match. The other single-file stores pass their own check directly.
    all.push_back(
        oneFile(GroupRegistry::legacyHomeDirectory(), GroupRegistry::defaultFolder, GroupRegistry::fileName, [](ByteView content) {
            (void)GroupRegistry::decodeDocument(content);
            return true;
        }));
    all.push_back(oneFile(IssuedInviteStore::legacyHomeDirectory(), IssuedInviteStore::defaultFolder, IssuedInviteStore::fileName,
                          IssuedInviteStore::decodes));
    all.push_back(oneFile(InviteAccessPreauthorizationStore::legacyHomeDirectory(), InviteAccessPreauthorizationStore::defaultFolder,
                          InviteAccessPreauthorizationStore::fileName, InviteAccessPreauthorizationStore::decodes));
    // Written out rather than built by oneFile(), which accepts one exact name and withholds the
    // name from the content check. Here isRecordName picks the files.
    all.push_back({CustodyPairingStore::legacyHomeDirectory(), std::filesystem::path(CustodyPairingStore::defaultFolder),
                   ".adopted-from-home", CustodyPairingStore::isRecordName, CustodyPairingStore::decodesAsRecord, largestAdoptedRecord,
                   OlderVersionTrace::ranHere});
    all.push_back(custodyFolder(GroupCustodyStore::legacyHomeDirectory(), GroupCustodyStore::defaultFolder));
    all.push_back(custodyFolder(GroupCustodyEvidenceStore::legacyHomeDirectory(), GroupCustodyEvidenceStore::defaultFolder));
    all.push_back(custodyFolder(GroupCustodyRecoveryStore::legacyHomeDirectory(), GroupCustodyRecoveryStore::defaultFolder));
    // The evidence of what happened: the incident register, the operator audit and the
    // infrastructure authorization receipts.
    all.push_back(oneFile(CredentialIncidentStore::legacyHomeDirectory(), CredentialIncidentStore::defaultFolder,
                          CredentialIncidentStore::registerFileName, CredentialIncidentStore::decodesAsRegister));
    all.push_back(oneFile(OperatorAuditStore::legacyHomeDirectory(), OperatorAuditStore::defaultFolder, OperatorAuditStore::fileName,
                          OperatorAuditStore::decodesAsAudit));
    all.push_back(oneFile(InfrastructureControlAuthorizationReceiptStore::legacyHomeDirectory(),
                          InfrastructureControlAuthorizationReceiptStore::defaultFolder,
                          InfrastructureControlAuthorizationReceiptStore::fileName,
                          InfrastructureControlAuthorizationReceiptStore::decodesAsReceiptLog));
    // And which rows of a bulk handoff production already got: the plans' journals.
    all.push_back({BulkHandoffStore::legacyHomeJournalDirectory(), std::filesystem::path(BulkHandoffStore::defaultJournalFolder),
                   ".adopted-from-home", BulkHandoffStore::isJournalName, BulkHandoffStore::decodesAsJournal, largestAdoptedRecord,
                   OlderVersionTrace::ranHere});
    return all;
}

void run() {
    std::vector<HomeRecordAdoption::Records> all;
    // The list is all or nothing: if one store's home directory cannot be worked out, no store is
    // adopted in this run.
    try {
        all = stores();
    } catch (...) {
        return;  // no home folder: nothing to adopt
    }
    for (const HomeRecordAdoption::Records& records : all) {
        // The try sits inside the loop so that one store's failure does not cost the others their
        // turn: if the third throws, the fourth is still attempted.
        try {
            (void)HomeRecordAdoption::adoptOnce(records);
        } catch (...) {
            // Not installed with its protected state, or the folder is not one Vantle made: the
            // home records stay where they are and the next start tries again.
        }
    }
}

}  // namespace vantle::TrustRecordAdoption
