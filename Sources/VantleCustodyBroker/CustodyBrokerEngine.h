#pragma once

#include "VantleCustodyBroker/CustodyRecordStoring.h"
#include "VantleCustodyProtocol/CustodyRequest.h"
#include "VantleCustodyProtocol/CustodyResponse.h"

namespace vantle {

// Maps one decoded request onto one record-store operation and builds the answer. A protocol
// error (a bad request or value) ends the run; every other failure of the store becomes the
// answer "refused", so the app can tell a refusal from a broken exchange.
class CustodyBrokerEngine {
public:
    explicit CustodyBrokerEngine(CustodyRecordStoring& store) : store_(&store) {}

    CustodyResponse process(const CustodyRequest& request) const;

private:
    CustodyResponse answer(const CustodyRequest& request) const;
    CustodyRecordStoring* store_;
};

}  // namespace vantle
