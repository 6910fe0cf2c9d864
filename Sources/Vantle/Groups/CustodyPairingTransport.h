#pragma once

// How the custody pairing documents travel between the two devices: each as one plain tagged
// relay envelope (the document's own signed canonical JSON, readable; its tag in the envelope's
// nonce; "-" as envelope signature, since the document carries its own). The fetches hand back
// every document of the tag that decodes, with the relay id of its envelope for the later
// acknowledgement; they check nothing else, the runtime does.

#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/CustodyPairingDocuments.h"
#include "VantlePlatform/Base/Bytes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct StoredCustodyPairingOffer {
    EnvelopeId envelopeId;
    CustodyPairingOffer offer;
};

struct StoredCustodyPairingConfirmation {
    EnvelopeId envelopeId;
    CustodyPairingResponderConfirmation confirmation;
};

struct StoredCustodyPairingReceipt {
    EnvelopeId envelopeId;
    CustodyPairingReceipt receipt;
};

// Every requirement may block on the network and throws the relay client's errors.
class CustodyPairingTransporting {
public:
    virtual ~CustodyPairingTransporting() = default;
    virtual void postOffer(const CustodyPairingOffer& offer) = 0;
    virtual std::vector<StoredCustodyPairingOffer> fetchOffers(const GroupId& group, const DeviceKeyId& recipient) = 0;
    virtual void postConfirmation(const CustodyPairingResponderConfirmation& confirmation) = 0;
    virtual std::vector<StoredCustodyPairingConfirmation> fetchConfirmations(const GroupId& group, const DeviceKeyId& recipient) = 0;
    virtual void postReceipt(const CustodyPairingReceipt& receipt) = 0;
    virtual std::vector<StoredCustodyPairingReceipt> fetchReceipts(const GroupId& group, const DeviceKeyId& recipient) = 0;
    // Best effort: a lost acknowledgement only means the envelope is fetched again.
    virtual void acknowledge(const EnvelopeId& envelope) = 0;
};

class RelayCustodyPairingTransport final : public CustodyPairingTransporting {
public:
    // Throws std::invalid_argument without a mailbox.
    explicit RelayCustodyPairingTransport(std::shared_ptr<const RelayMailbox> mailbox);

    // The bytes a document travels as: its bridge encoding rendered canonically, and required to
    // stay the same when rendered once more (at most 262144 bytes). Throws the strict JSON
    // errors; nothing is sent then.
    static Bytes canonicalPayload(const BridgeJSONValue& document);

    void postOffer(const CustodyPairingOffer& offer) override;
    std::vector<StoredCustodyPairingOffer> fetchOffers(const GroupId& group, const DeviceKeyId& recipient) override;
    void postConfirmation(const CustodyPairingResponderConfirmation& confirmation) override;
    std::vector<StoredCustodyPairingConfirmation> fetchConfirmations(const GroupId& group, const DeviceKeyId& recipient) override;
    void postReceipt(const CustodyPairingReceipt& receipt) override;
    std::vector<StoredCustodyPairingReceipt> fetchReceipts(const GroupId& group, const DeviceKeyId& recipient) override;
    void acknowledge(const EnvelopeId& envelope) override;

private:
    std::shared_ptr<const RelayMailbox> mailbox_;
};

}  // namespace vantle
