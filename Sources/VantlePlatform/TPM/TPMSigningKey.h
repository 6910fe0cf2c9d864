#pragma once

// A P-256 signing key created inside the computer's TPM 2.0 and never able to leave it.
//
// The key lives under a primary storage key of the owner hierarchy that the TPM derives again
// from its own seed on every use (the same template always gives the same primary), so nothing
// but the key's blob is kept: its public area and its private area, the latter encrypted by the
// TPM under that primary and therefore useless on any other TPM. The key is made with fixedTPM,
// fixedParent, sensitiveDataOrigin and userWithAuth and an empty authorization value: the TPM
// never duplicates it, and its use is gated by the caller (the device owner's authentication).
//
// The TPM is reached through a TCTI configuration ("device:/dev/tpmrm0" on a real computer). When
// no TPM answers there, every operation throws TPMUnavailableError; nothing falls back to a
// software key.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"

#include <cstdint>
#include <string>

namespace vantle {

// No TPM 2.0 answered at the configured TCTI.
class TPMUnavailableError : public Error {
public:
    using Error::Error;
};

// The TPM answered with an error response code.
class TPMCommandError : public Error {
public:
    TPMCommandError(std::string operation, std::uint32_t responseCode);
    std::uint32_t responseCode() const noexcept { return responseCode_; }

private:
    std::uint32_t responseCode_;
};

struct TPMKeyBlob {
    Bytes publicArea;   // marshalled TPM2B_PUBLIC
    Bytes privateArea;  // marshalled TPM2B_PRIVATE, encrypted by the TPM under its primary

    // publicArea's size (2 bytes, big-endian), publicArea, privateArea's likewise: the one stored form.
    Bytes serialized() const;
    // Throws Error "The stored TPM key blob is damaged" on any other shape.
    static TPMKeyBlob deserialized(ByteView bytes);
};

namespace TPM {

// The TCTI this build reaches the TPM through: the resource manager's device, or in the test
// build the test's software TPM when one is set (TestHooks).
std::string tctiConfiguration();

// The sentence of an unreachable TPM, naming the TCTI.
std::string unavailableSentence(const std::string& tcti);

// Connects and asks the TPM one question; throws TPMUnavailableError when it does not answer.
void requireReachable(const std::string& tcti);

}  // namespace TPM

class TPMSigningKey {
public:
    // Creates a new key inside the TPM; returns its blob.
    static TPMKeyBlob create(const std::string& tcti);

    // Loads the blob into the TPM (under the re-derived primary). Throws TPMCommandError when the
    // blob does not belong to this TPM.
    TPMSigningKey(const std::string& tcti, const TPMKeyBlob& blob);
    ~TPMSigningKey();
    TPMSigningKey(const TPMSigningKey&) = delete;
    TPMSigningKey& operator=(const TPMSigningKey&) = delete;

    // 65 bytes of uncompressed X9.63 (0x04, x, y), read from the loaded key's public area.
    const Bytes& publicKeyX963() const noexcept { return publicX963_; }
    // The key's TPMA_OBJECT as the TPM reports it for the loaded object.
    std::uint32_t objectAttributes() const noexcept { return objectAttributes_; }

    // ECDSA P-256 over SHA-256 of the message, by the TPM; ASN.1 DER.
    Bytes signDER(ByteView message);

    // Asks the TPM to duplicate the key (the only command that could move its private part out)
    // and returns the TPM's response code of the refusal; 0 would mean the TPM handed out a
    // duplicate, whose bytes are wiped and never returned.
    std::uint32_t attemptDuplication();

    // One connection to the TPM (defined with the code).
    struct Session;

private:
    Session* session_ = nullptr;
    Bytes publicX963_;
    std::uint32_t objectAttributes_ = 0;
};

}  // namespace vantle
