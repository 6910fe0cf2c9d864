/*
 * Turns one custody request into one response by running the matching operation on the record
 * store. An absent record, or a create that finds one already there, is an ordinary outcome.
 * Protocol errors leave process() as exceptions, while other standard exceptions become a refused
 * response.
 */
#include "VantleCustodyBroker/CustodyBrokerEngine.h"

#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRecordList.h"

namespace vantle {

namespace {

// The returned view points into the request's own value, so the request must outlive its use. A
// write without a value throws before the store is called.
ByteView requiredValue(const CustodyRequest& request) {
    if (!request.value()) throw CustodyProtocolError(CustodyProtocolError::Case::invalidDocument);
    return request.value()->exposedView();
}

}  // namespace

CustodyResponse CustodyBrokerEngine::answer(const CustodyRequest& request) const {
    const auto& record = request.record();
    const auto& id = request.requestId();
    switch (request.operation()) {
    case CustodyOperation::status: return CustodyResponse(id, store_->exists(record) ? CustodyOutcome::present : CustodyOutcome::missing);
    case CustodyOperation::list: {
        // The account of a list request carries no meaning: the service is listed.
        CustodyRecordList list(store_->list(record.service()));
        Bytes canonical = list.canonicalData();
        return CustodyResponse(id, CustodyOutcome::listed, SecretBytes::adopt(canonical));
    }
    case CustodyOperation::read: {
        auto value = store_->read(record);
        if (!value) return CustodyResponse(id, CustodyOutcome::missing);
        return CustodyResponse(id, CustodyOutcome::found, std::move(value));
    }
    case CustodyOperation::create: {
        const ByteView value = requiredValue(request);
        // A false result means something different per operation: here it is a conflict, for
        // replace and delete a missing record.
        return CustodyResponse(id, store_->create(value, request.metadata(), record) ? CustodyOutcome::created : CustodyOutcome::conflict);
    }
    case CustodyOperation::replace: {
        const ByteView value = requiredValue(request);
        return CustodyResponse(id, store_->replace(value, request.metadata(), record) ? CustodyOutcome::replaced : CustodyOutcome::missing);
    }
    case CustodyOperation::upsert: {
        const ByteView value = requiredValue(request);
        // The store itself returns the outcome here, so it is passed on unmapped.
        return CustodyResponse(id, store_->upsert(value, request.metadata(), record));
    }
    case CustodyOperation::delete_: return CustodyResponse(id, store_->remove(record) ? CustodyOutcome::deleted : CustodyOutcome::missing);
    }
    // Reached only when the operation's value matches none of the cases above.
    throw CustodyProtocolError(CustodyProtocolError::Case::invalidDocument);
}

CustodyResponse CustodyBrokerEngine::process(const CustodyRequest& request) const {
    try {
        return answer(request);
    } catch (const CustodyProtocolError&) {
        // This handler stands before the broader one so that a malformed request is not answered
        // as refused.
        throw;
    } catch (const std::exception&) {
        // The answer carries only the request's id and the outcome; the exception's text is
        // dropped.
        return CustodyResponse(request.requestId(), CustodyOutcome::refused);
    }
}

}  // namespace vantle
