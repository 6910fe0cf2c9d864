// The request store's reading of the files in its queue folders, which agents write. A request
// file's bytes give a request that names the file's id, or a rejection that answers that id's
// waiter, or nothing; never an exception. Every receipt the store would file for what it read
// (the rejection of an undecodable file, the cancellation, expiry or refusal of a decoded request)
// is one the waiter can read back from the receipt file: it reads to an equal receipt under the
// same id. A receipt file's bytes give a receipt of that id or one of the documents' refusals.

#include "AgentBridgeChecks.h"

#include "VantleAgentProtocol/AgentRequestStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace vantle;
using vantle::fuzz::require;

namespace {

// The id the seeds are filed under.
constexpr std::string_view stem = "00000000-0000-4000-8000-000000000001";

// A receipt the store files: its waiter reads it back, equal, from the bytes the store writes.
void requireReadable(const AgentSecretReceipt& receipt) {
    const Bytes bytes = receipt.encoded();
    std::optional<AgentSecretReceipt> read;
    try {
        read = AgentRequestStore::readReceiptFile(bytes, stem);
    } catch (const std::exception&) {
        fuzz::fail("a receipt the store files can be read by its waiter");
    }
    require(*read == receipt, "a filed receipt reads back equal");
}

// What the store files when it does not hand a decoded request out; a receipt that fails its own
// check is never filed.
void checkAnswer(const AgentSecretRequest& request, AgentRequestTerminalStatus status, const std::string& message) {
    const AgentSecretReceipt receipt = AgentRequestStore::storeReceipt(request, status, message, fuzz::agentNow);
    try {
        receipt.validate();
    } catch (const AgentBridgeError& error) {
        fuzz::checkRefusal(error);
        return;
    }
    require(receipt.id == stem && receipt.status == status, "the answer names the request and its status");
    requireReadable(receipt);
}

void checkRequestFile(ByteView bytes) {
    const auto reading = AgentRequestStore::readRequestFile(bytes, stem, fuzz::agentNow);
    require(!(reading.request && reading.rejection), "a request file is read or answered, not both");
    if (reading.rejection) {
        require(reading.rejection->id == stem && reading.rejection->status == AgentRequestTerminalStatus::rejected &&
                    reading.rejection->message.has_value(),
                "an undecodable request is rejected under its file's id, with the reason");
        requireReadable(*reading.rejection);
        return;
    }
    if (!reading.request) return;
    const AgentSecretRequest& request = *reading.request;
    require(request.id == stem, "a request is read only under its own id");
    checkAnswer(request, AgentRequestTerminalStatus::cancelled, "The requesting agent cancelled or stopped waiting");
    const auto refused = [&](const auto& error) {
        fuzz::checkRefusal(error);
        const auto status =
            request.expiresAt <= fuzz::agentNow ? AgentRequestTerminalStatus::expired : AgentRequestTerminalStatus::rejected;
        checkAnswer(request, status, error.what());
    };
    try {
        request.validate(fuzz::agentNow);
    } catch (const AgentBridgeError& error) {
        refused(error);
    } catch (const DocumentRuleError& error) {  // the request origin's own rules
        refused(error);
    }
}

void checkReceiptFile(ByteView bytes) {
    std::optional<AgentSecretReceipt> receipt;
    try {
        receipt = AgentRequestStore::readReceiptFile(bytes, stem);
    } catch (const DocumentError& error) {
        fuzz::checkRefusal(error);
        return;
    } catch (const AgentBridgeError& error) {
        fuzz::checkRefusal(error);
        return;
    } catch (const DocumentRuleError& error) {
        fuzz::checkRefusal(error);
        return;
    }
    require(receipt->id == stem, "a receipt is read only under its own id");
    requireReadable(*receipt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    checkRequestFile(input);
    checkReceiptFile(input);
    return 0;
}
