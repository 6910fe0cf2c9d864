#pragma once

// The import requests this computer has already answered, so that a request seen once is never
// answered again: a copied request would otherwise have the same value sealed anew to its key
// for as long as its window lasts. Each answered request is kept by the SHA-256 of its bound data
// and recipient key until its expiry (at most 600 s), in "sealed-imports.json" beside the
// connector registry in the protected state, read and rewritten whole under the registry's lock.

#include "VantleBrowserProtocol/BrowserCredentialEnvelope.h"

#include <chrono>
#include <filesystem>

namespace vantle {

class BrowserImportReplayLedger {
public:
    static constexpr std::string_view fileName = "sealed-imports.json";
    static constexpr std::string_view replayedSentence = "The browser secret request was already answered";

    explicit BrowserImportReplayLedger(std::filesystem::path protectedFolder = std::filesystem::path("BrowserCredentials/v1"));

    // Records the request as answered, dropping records whose requests have expired. Throws
    // BrowserCredentialError::invalid(replayedSentence) when it was answered before (nothing is
    // changed then), and the folder's and the lock's errors.
    void claim(const BrowserSecretImportRequest& request, std::chrono::system_clock::time_point now) const;

private:
    std::filesystem::path folder_;
};

}  // namespace vantle
