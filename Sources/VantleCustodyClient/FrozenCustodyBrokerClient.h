#pragma once

// Runs each custody operation in a fresh broker process. Per request: the broker file is
// checked (its manifest signature, its pinned SHA-256, its signed identity, a protected
// install) through one descriptor opened without following links, and that very descriptor
// is what gets executed, so the code that runs is the code that was checked; the child gets a
// fixed minimal environment, "/" as its folder, no inherited descriptors and default signals;
// its running code is checked twice; one handshake, one request and one response cross the
// custody channel; and the broker must exit 0. A broker still running 5 s after launch is
// asked to terminate.
//
// A write whose answer is lost after it was delivered fails with outcomeUnknown (see
// CustodyBrokerClientError); the caller learns the truth by reading the record back.

#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantlePlatform/CodeSignatureCheck.h"

#include <filesystem>
#include <memory>

namespace vantle {

class FrozenCustodyBrokerClient : public CustodyBrokerRequesting {
public:
    // Trust comes from the running program's own bundle resources, read anew for every call.
    FrozenCustodyBrokerClient(std::filesystem::path appBundlePath, std::filesystem::path generationPath);
    // Trust given by the caller (a program whose resources are not a bundle's).
    FrozenCustodyBrokerClient(std::filesystem::path appBundlePath, std::filesystem::path generationPath,
                              std::shared_ptr<const CodeSigningTrust> trust);

    const std::filesystem::path& appBundlePath() const noexcept { return appBundlePath_; }
    const std::filesystem::path& generationPath() const noexcept { return generationPath_; }

    // Blocks until the broker has answered and exited. Writes bump the custody generation once
    // before and once after the run, also when it fails. Throws CustodyBrokerClientError, or the
    // file error of a broker executable that cannot be read.
    CustodyResponse perform(const CustodyRequest& request) override;

private:
    struct CheckedBroker;
    CustodyResponse performUninstrumented(const CustodyRequest& request) const;
    CheckedBroker verifyStatic(const std::filesystem::path& executable) const;
    static void verifyRunning(pid_t pid, const CheckedBroker& broker);

    std::filesystem::path appBundlePath_;
    std::filesystem::path generationPath_;
    std::shared_ptr<const CodeSigningTrust> trust_;
};

}  // namespace vantle
