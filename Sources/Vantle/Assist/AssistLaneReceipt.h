#pragma once

// What the assist lanes' receipts share: the failures they list by grant, and the one line a run
// prints.

#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Error.h"

#include <exception>
#include <string>
#include <tuple>

namespace vantle {

// A grant whose step failed in an assist lane's run, and the failure's sentence.
struct AssistGrantFailure {
    std::string grantId;
    std::string message;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("grantId", &AssistGrantFailure::grantId), field("message", &AssistGrantFailure::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const AssistGrantFailure&, const AssistGrantFailure&) = default;
};

namespace AssistLaneReceipt {

// Runs the lane's work and prints the receipt it returns on one line (bridge encoder), answering
// 0; work that throws prints the error document of its sentence instead and answers 1.
template <class Work>
int emit(Work work) {
    try {
        const auto receipt = work();
        (void)OperatorLaneOutput::emitLine(BridgeJSON::encodeString(receipt.toJSON()));
        return 0;
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(error.what(), 1);
    } catch (...) {
        return OperatorLaneOutput::fail(describe(std::current_exception()), 1);
    }
}

}  // namespace AssistLaneReceipt

}  // namespace vantle
