#pragma once

// An operator credential reader over values held in memory, counting its reads, so that a test can
// tell that a refusal came before the store was read.

#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::testing {

class CountingReader final : public OperatorCredentialReading {
public:
    std::map<std::string, std::string> values;  // account -> value
    std::atomic<int> reads{0};
    // Called at each read: what a test makes happen between the command's judgement and its start.
    std::function<void()> onRead;

    std::optional<SecretBytes> readOperatorCredential(std::string_view, std::string_view account) override {
        ++reads;
        if (onRead) onRead();
        const auto found = values.find(std::string(account));
        if (found == values.end()) return std::nullopt;
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size());
    }
};

}  // namespace vantle::testing
