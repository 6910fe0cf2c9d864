#include "VantlePlatform/TPM/TPMSigningKey.h"

#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace vantle {

namespace {

constexpr const char* deviceTcti = "device:/dev/tpmrm0";

std::string responseText(std::uint32_t code) {
    const char* text = Tss2_RC_Decode(code);
    return text != nullptr ? std::string(text) : std::string("TPM response code ") + std::to_string(code);
}

// The primary storage key's template: an ECC P-256 restricted decryption key with AES-128-CFB,
// the usual storage root form, derived from the owner hierarchy's seed.
TPM2B_PUBLIC primaryTemplate() {
    TPM2B_PUBLIC in{};
    in.publicArea.type = TPM2_ALG_ECC;
    in.publicArea.nameAlg = TPM2_ALG_SHA256;
    in.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                     TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_NODA;
    in.publicArea.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
    in.publicArea.parameters.eccDetail.symmetric.keyBits.aes = 128;
    in.publicArea.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
    in.publicArea.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
    in.publicArea.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
    in.publicArea.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
    return in;
}

// The signing key's template: ECDSA with SHA-256 on P-256, bound to this TPM and to its parent,
// its private part made inside the TPM, used with an (empty) authorization value.
TPM2B_PUBLIC signingTemplate() {
    TPM2B_PUBLIC in{};
    in.publicArea.type = TPM2_ALG_ECC;
    in.publicArea.nameAlg = TPM2_ALG_SHA256;
    in.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                     TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_SIGN_ENCRYPT;
    in.publicArea.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
    in.publicArea.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
    in.publicArea.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    in.publicArea.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
    in.publicArea.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
    return in;
}

template <typename T>
struct EsysOwned {
    T* value = nullptr;
    ~EsysOwned() { Esys_Free(value); }
};

void appendSized(Bytes& out, ByteView part) {
    out.push_back(static_cast<std::uint8_t>(part.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(part.size() & 0xff));
    out.insert(out.end(), part.begin(), part.end());
}

Bytes coordinate(const TPM2B_ECC_PARAMETER& value) {
    if (value.size > 32) throw Error("The TPM returned a P-256 coordinate longer than 32 bytes");
    Bytes out(32 - value.size, 0);
    out.insert(out.end(), value.buffer, value.buffer + value.size);
    return out;
}

}  // namespace

TPMCommandError::TPMCommandError(std::string operation, std::uint32_t responseCode)
    : Error(operation + " failed: " + responseText(responseCode)), responseCode_(responseCode) {}

Bytes TPMKeyBlob::serialized() const {
    Bytes out;
    appendSized(out, publicArea);
    appendSized(out, privateArea);
    return out;
}

TPMKeyBlob TPMKeyBlob::deserialized(ByteView bytes) {
    TPMKeyBlob blob;
    std::size_t at = 0;
    auto take = [&](Bytes& into) {
        if (bytes.size() - at < 2) throw Error("The stored TPM key blob is damaged");
        const std::size_t size = (static_cast<std::size_t>(bytes[at]) << 8) | bytes[at + 1];
        at += 2;
        if (size == 0 || bytes.size() - at < size) throw Error("The stored TPM key blob is damaged");
        into.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    };
    take(blob.publicArea);
    take(blob.privateArea);
    if (at != bytes.size()) throw Error("The stored TPM key blob is damaged");
    return blob;
}

namespace TPM {

std::string tctiConfiguration() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto tcti = TestHooks::tpmTctiOverride()) return *tcti;
#endif
    return deviceTcti;
}

std::string unavailableSentence(const std::string& tcti) {
    if (tcti == deviceTcti)
        return "No TPM 2.0 is reachable: /dev/tpmrm0 is absent or not usable; the infrastructure-control identity lives only in "
               "this computer's TPM and has no software fallback";
    return "No TPM 2.0 is reachable at " + tcti +
           "; the infrastructure-control identity lives only in this computer's TPM and has no "
           "software fallback";
}

}  // namespace TPM

// One connection to the TPM with the primary loaded, and optionally the signing key.
struct TPMSigningKey::Session {
    TSS2_TCTI_CONTEXT* tcti = nullptr;
    ESYS_CONTEXT* esys = nullptr;
    ESYS_TR primary = ESYS_TR_NONE;
    ESYS_TR key = ESYS_TR_NONE;

    explicit Session(const std::string& configuration, bool withPrimary = true) {
        if (Tss2_TctiLdr_Initialize(configuration.c_str(), &tcti) != TSS2_RC_SUCCESS || tcti == nullptr)
            throw TPMUnavailableError(TPM::unavailableSentence(configuration));
        if (Esys_Initialize(&esys, tcti, nullptr) != TSS2_RC_SUCCESS) {
            close();
            throw TPMUnavailableError(TPM::unavailableSentence(configuration));
        }
        // A TPM that does not answer a simple query is as good as absent.
        TPMI_YES_NO more = TPM2_NO;
        TPMS_CAPABILITY_DATA* data = nullptr;
        const TSS2_RC probe = Esys_GetCapability(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                                                 TPM2_PT_MANUFACTURER, 1, &more, &data);
        Esys_Free(data);
        if (probe != TSS2_RC_SUCCESS) {
            close();
            throw TPMUnavailableError(TPM::unavailableSentence(configuration));
        }
        if (!withPrimary) return;
        TPM2B_SENSITIVE_CREATE sensitive{};
        TPM2B_PUBLIC in = primaryTemplate();
        TPM2B_DATA outside{};
        TPML_PCR_SELECTION pcrs{};
        const TSS2_RC rc = Esys_CreatePrimary(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in,
                                              &outside, &pcrs, &primary, nullptr, nullptr, nullptr, nullptr);
        if (rc != TSS2_RC_SUCCESS) {
            close();
            throw TPMCommandError("The TPM's storage primary key", rc);
        }
    }
    ~Session() { close(); }

    void close() {
        if (esys != nullptr) {
            if (key != ESYS_TR_NONE) Esys_FlushContext(esys, key);
            if (primary != ESYS_TR_NONE) Esys_FlushContext(esys, primary);
            Esys_Finalize(&esys);
        }
        key = primary = ESYS_TR_NONE;
        if (tcti != nullptr) Tss2_TctiLdr_Finalize(&tcti);
    }
};

void TPM::requireReachable(const std::string& tcti) { TPMSigningKey::Session session(tcti, false); }

TPMKeyBlob TPMSigningKey::create(const std::string& tcti) {
    Session session(tcti);
    TPM2B_SENSITIVE_CREATE sensitive{};
    TPM2B_PUBLIC in = signingTemplate();
    TPM2B_DATA outside{};
    TPML_PCR_SELECTION pcrs{};
    EsysOwned<TPM2B_PRIVATE> outPrivate;
    EsysOwned<TPM2B_PUBLIC> outPublic;
    const TSS2_RC rc = Esys_Create(session.esys, session.primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in, &outside,
                                   &pcrs, &outPrivate.value, &outPublic.value, nullptr, nullptr, nullptr);
    if (rc != TSS2_RC_SUCCESS) throw TPMCommandError("Creating the TPM signing key", rc);
    TPMKeyBlob blob;
    blob.publicArea.resize(sizeof(TPM2B_PUBLIC));
    blob.privateArea.resize(sizeof(TPM2B_PRIVATE));
    std::size_t publicSize = 0;
    std::size_t privateSize = 0;
    if (Tss2_MU_TPM2B_PUBLIC_Marshal(outPublic.value, blob.publicArea.data(), blob.publicArea.size(), &publicSize) != TSS2_RC_SUCCESS ||
        Tss2_MU_TPM2B_PRIVATE_Marshal(outPrivate.value, blob.privateArea.data(), blob.privateArea.size(), &privateSize) != TSS2_RC_SUCCESS)
        throw Error("The TPM signing key could not be marshalled");
    blob.publicArea.resize(publicSize);
    blob.privateArea.resize(privateSize);
    return blob;
}

TPMSigningKey::TPMSigningKey(const std::string& tcti, const TPMKeyBlob& blob) {
    TPM2B_PUBLIC inPublic{};
    TPM2B_PRIVATE inPrivate{};
    std::size_t offset = 0;
    if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(blob.publicArea.data(), blob.publicArea.size(), &offset, &inPublic) != TSS2_RC_SUCCESS ||
        offset != blob.publicArea.size())
        throw Error("The stored TPM key blob is damaged");
    offset = 0;
    if (Tss2_MU_TPM2B_PRIVATE_Unmarshal(blob.privateArea.data(), blob.privateArea.size(), &offset, &inPrivate) != TSS2_RC_SUCCESS ||
        offset != blob.privateArea.size())
        throw Error("The stored TPM key blob is damaged");
    auto session = std::make_unique<Session>(tcti);
    const TSS2_RC rc =
        Esys_Load(session->esys, session->primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &inPrivate, &inPublic, &session->key);
    if (rc != TSS2_RC_SUCCESS) throw TPMCommandError("Loading the TPM signing key", rc);
    // The primary has done its work; a TPM holds only a few objects at once.
    Esys_FlushContext(session->esys, session->primary);
    session->primary = ESYS_TR_NONE;
    // What the TPM says of the loaded object, not what the stored blob says.
    EsysOwned<TPM2B_PUBLIC> loaded;
    const TSS2_RC read =
        Esys_ReadPublic(session->esys, session->key, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &loaded.value, nullptr, nullptr);
    if (read != TSS2_RC_SUCCESS) throw TPMCommandError("Reading the TPM signing key", read);
    const TPMT_PUBLIC& area = loaded.value->publicArea;
    if (area.type != TPM2_ALG_ECC || area.parameters.eccDetail.curveID != TPM2_ECC_NIST_P256)
        throw Error("The stored TPM key is not a P-256 key");
    publicX963_.push_back(0x04);
    const Bytes x = coordinate(area.unique.ecc.x);
    const Bytes y = coordinate(area.unique.ecc.y);
    publicX963_.insert(publicX963_.end(), x.begin(), x.end());
    publicX963_.insert(publicX963_.end(), y.begin(), y.end());
    objectAttributes_ = area.objectAttributes;
    session_ = session.release();
}

TPMSigningKey::~TPMSigningKey() { delete session_; }

Bytes TPMSigningKey::signDER(ByteView message) {
    const Sha256Digest hash = Sha256::hash(message);
    TPM2B_DIGEST digest{};
    digest.size = static_cast<UINT16>(hash.size());
    std::memcpy(digest.buffer, hash.data(), hash.size());
    TPMT_SIG_SCHEME scheme{};
    scheme.scheme = TPM2_ALG_ECDSA;
    scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    // An unrestricted key signs an outside digest with the null ticket.
    TPMT_TK_HASHCHECK validation{};
    validation.tag = TPM2_ST_HASHCHECK;
    validation.hierarchy = TPM2_RH_NULL;
    EsysOwned<TPMT_SIGNATURE> signature;
    const TSS2_RC rc = Esys_Sign(session_->esys, session_->key, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &digest, &scheme, &validation,
                                 &signature.value);
    if (rc != TSS2_RC_SUCCESS) throw TPMCommandError("The TPM signature", rc);
    if (signature.value->sigAlg != TPM2_ALG_ECDSA) throw Error("The TPM returned a signature that is not ECDSA");
    Bytes raw = coordinate(signature.value->signature.ecdsa.signatureR);
    const Bytes s = coordinate(signature.value->signature.ecdsa.signatureS);
    raw.insert(raw.end(), s.begin(), s.end());
    std::optional<Bytes> der = P256SignatureForm::derFromRaw(raw);
    if (!der) throw Error("The TPM signature could not be encoded");
    return *der;
}

std::uint32_t TPMSigningKey::attemptDuplication() {
    TPMT_SYM_DEF_OBJECT symmetric{};
    symmetric.algorithm = TPM2_ALG_NULL;
    TPM2B_DATA encryptionKey{};
    EsysOwned<TPM2B_DATA> encryptionKeyOut;
    EsysOwned<TPM2B_PRIVATE> duplicate;
    EsysOwned<TPM2B_ENCRYPTED_SECRET> seed;
    const TSS2_RC rc = Esys_Duplicate(session_->esys, session_->key, ESYS_TR_RH_NULL, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                      &encryptionKey, &symmetric, &encryptionKeyOut.value, &duplicate.value, &seed.value);
    if (rc == TSS2_RC_SUCCESS && duplicate.value != nullptr) {
        std::fill(duplicate.value->buffer, duplicate.value->buffer + sizeof(duplicate.value->buffer), 0);
        if (encryptionKeyOut.value != nullptr)
            std::fill(encryptionKeyOut.value->buffer, encryptionKeyOut.value->buffer + sizeof(encryptionKeyOut.value->buffer), 0);
    }
    return rc;
}

}  // namespace vantle
