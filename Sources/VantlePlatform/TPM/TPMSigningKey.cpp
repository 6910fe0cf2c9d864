/*
 * Creates, loads and uses an ECDSA P-256 signing key that works only inside the TPM that made it.
 * TPMSigningKey::create returns the key as a blob whose private part is encrypted by the TPM; the
 * constructor loads such a blob again and keeps its connection open for later signatures. Both
 * build the same storage primary from a fixed template, which is what lets a blob from one run
 * load in another. Session owns the connection and the handles in it, and the tpm2-tss functions
 * are reached through a table filled once per process.
 */
#include "VantlePlatform/TPM/TPMSigningKey.h"

#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <dlfcn.h>
#include <mutex>
#include <type_traits>
#include <cstring>
#include <memory>
#include <optional>

namespace vantle {

namespace {

// The "device" part picks the tpm2-tss transport and the rest is its device node; tpmrm0 is the
// kernel's resource-managed node, which lets several processes use the TPM. unavailableSentence
// compares against this value to choose its wording.
constexpr const char* deviceTcti = "device:/dev/tpmrm0";

// The calls of tpm2-tss this key makes, reached through the system's libraries opened on the
// first use of the TPM rather than linked: only a run that uses the infrastructure-control
// identity maps them, never a lane that reads a value. They are opened by their names from the
// system's library folders, as the dynamic loader would have found them at start, as libarchive,
// PAM and sd-bus are.
struct TssCalls {
    // decltype takes only the type from the tpm2-tss header and never uses the function, so no
    // link dependency arises while calls stay type-checked. A new call needs both a member here
    // and a lookUp in loadedTssCalls; without the second its pointer would stay null.
    decltype(&::Esys_Create) Esys_Create = nullptr;
    decltype(&::Esys_CreatePrimary) Esys_CreatePrimary = nullptr;
    decltype(&::Esys_Duplicate) Esys_Duplicate = nullptr;
    decltype(&::Esys_Finalize) Esys_Finalize = nullptr;
    decltype(&::Esys_FlushContext) Esys_FlushContext = nullptr;
    decltype(&::Esys_Free) Esys_Free = nullptr;
    decltype(&::Esys_GetCapability) Esys_GetCapability = nullptr;
    decltype(&::Esys_Initialize) Esys_Initialize = nullptr;
    decltype(&::Esys_Load) Esys_Load = nullptr;
    decltype(&::Esys_ReadPublic) Esys_ReadPublic = nullptr;
    decltype(&::Esys_Sign) Esys_Sign = nullptr;
    decltype(&::Tss2_MU_TPM2B_PRIVATE_Marshal) Tss2_MU_TPM2B_PRIVATE_Marshal = nullptr;
    decltype(&::Tss2_MU_TPM2B_PRIVATE_Unmarshal) Tss2_MU_TPM2B_PRIVATE_Unmarshal = nullptr;
    decltype(&::Tss2_MU_TPM2B_PUBLIC_Marshal) Tss2_MU_TPM2B_PUBLIC_Marshal = nullptr;
    decltype(&::Tss2_MU_TPM2B_PUBLIC_Unmarshal) Tss2_MU_TPM2B_PUBLIC_Unmarshal = nullptr;
    decltype(&::Tss2_RC_Decode) Tss2_RC_Decode = nullptr;
    decltype(&::Tss2_TctiLdr_Finalize) Tss2_TctiLdr_Finalize = nullptr;
    decltype(&::Tss2_TctiLdr_Initialize) Tss2_TctiLdr_Initialize = nullptr;
};

// The first caller loads the libraries while concurrent callers wait in call_once. A failure is
// remembered as well: libraries installed later are not found until the process restarts. The
// libraries are not closed again, so the pointers stay valid.
const TssCalls* loadedTssCalls() {
    static std::once_flag once;
    static TssCalls loaded;
    static bool complete = false;
    std::call_once(once, [] {
        // RTLD_NOW resolves a library's symbols at once, so an unusable one fails here rather than
        // in the middle of a TPM operation. RTLD_LOCAL keeps its symbols out of the lookups of
        // libraries loaded later.
        void* esys = ::dlopen("libtss2-esys.so.0", RTLD_NOW | RTLD_LOCAL);
        void* tctildr = ::dlopen("libtss2-tctildr.so.0", RTLD_NOW | RTLD_LOCAL);
        void* mu = ::dlopen("libtss2-mu.so.0", RTLD_NOW | RTLD_LOCAL);
        void* rc = ::dlopen("libtss2-rc.so.0", RTLD_NOW | RTLD_LOCAL);
        if (esys == nullptr || tctildr == nullptr || mu == nullptr || rc == nullptr) return;
        // The function type comes from the member passed in. Since that parameter is a reference,
        // the reference must be stripped before the cast to a function pointer.
        const auto lookUp = [](void* library, auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
            return call != nullptr;
        };
        // The chain stops at the first symbol not found, leaving later members null. That is
        // harmless because the table is handed out only when complete is true.
        complete = lookUp(esys, loaded.Esys_Create, "Esys_Create") && lookUp(esys, loaded.Esys_CreatePrimary, "Esys_CreatePrimary") &&
                   lookUp(esys, loaded.Esys_Duplicate, "Esys_Duplicate") && lookUp(esys, loaded.Esys_Finalize, "Esys_Finalize") &&
                   lookUp(esys, loaded.Esys_FlushContext, "Esys_FlushContext") && lookUp(esys, loaded.Esys_Free, "Esys_Free") &&
                   lookUp(esys, loaded.Esys_GetCapability, "Esys_GetCapability") &&
                   lookUp(esys, loaded.Esys_Initialize, "Esys_Initialize") && lookUp(esys, loaded.Esys_Load, "Esys_Load") &&
                   lookUp(esys, loaded.Esys_ReadPublic, "Esys_ReadPublic") && lookUp(esys, loaded.Esys_Sign, "Esys_Sign") &&
                   lookUp(mu, loaded.Tss2_MU_TPM2B_PRIVATE_Marshal, "Tss2_MU_TPM2B_PRIVATE_Marshal") &&
                   lookUp(mu, loaded.Tss2_MU_TPM2B_PRIVATE_Unmarshal, "Tss2_MU_TPM2B_PRIVATE_Unmarshal") &&
                   lookUp(mu, loaded.Tss2_MU_TPM2B_PUBLIC_Marshal, "Tss2_MU_TPM2B_PUBLIC_Marshal") &&
                   lookUp(mu, loaded.Tss2_MU_TPM2B_PUBLIC_Unmarshal, "Tss2_MU_TPM2B_PUBLIC_Unmarshal") &&
                   lookUp(rc, loaded.Tss2_RC_Decode, "Tss2_RC_Decode") &&
                   lookUp(tctildr, loaded.Tss2_TctiLdr_Finalize, "Tss2_TctiLdr_Finalize") &&
                   lookUp(tctildr, loaded.Tss2_TctiLdr_Initialize, "Tss2_TctiLdr_Initialize");
    });
    return complete ? &loaded : nullptr;
}

// Only after tssAvailable(): every use of the TPM starts with a session, which checks it.
const TssCalls& tss() { return *loadedTssCalls(); }
bool tssAvailable() { return loadedTssCalls() != nullptr; }

std::string responseText(std::uint32_t code) {
    const char* text = tss().Tss2_RC_Decode(code);
    return text != nullptr ? std::string(text) : std::string("TPM response code ") + std::to_string(code);
}

// The primary storage key's template: an ECC P-256 restricted decryption key with AES-128-CFB,
// the usual storage root form, derived from the owner hierarchy's seed.
TPM2B_PUBLIC primaryTemplate() {
    // A primary key is derived from the hierarchy's seed and this template, so the same TPM gives
    // the same key each time. Changing any field here gives another primary, and blobs stored
    // under the old one would no longer load.
    TPM2B_PUBLIC in{};
    in.publicArea.type = TPM2_ALG_ECC;
    in.publicArea.nameAlg = TPM2_ALG_SHA256;
    // Restricted and decrypt together make a key that may be the parent of other keys. NODA
    // exempts it from the TPM's dictionary-attack lockout.
    in.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                     TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_NODA;
    in.publicArea.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
    in.publicArea.parameters.eccDetail.symmetric.keyBits.aes = 128;
    in.publicArea.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
    // A storage parent carries a symmetric cipher, with which its children are wrapped, but no
    // scheme of its own.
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
    // The restricted attribute is left out on purpose of use: a restricted key would refuse a
    // digest computed outside the TPM, which is what signDER sends.
    in.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                     TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_SIGN_ENCRYPT;
    // Only storage parents have a symmetric cipher; a signing key must name none or the TPM
    // rejects the template.
    in.publicArea.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
    in.publicArea.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
    in.publicArea.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    in.publicArea.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
    in.publicArea.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
    return in;
}

// Holds one result that ESYS allocated: the address of value is passed as the output argument, and
// the memory is released on each way out of the scope, including a throw. It stays null when the
// call produced nothing.
template <typename T>
struct EsysOwned {
    T* value = nullptr;
    ~EsysOwned() { tss().Esys_Free(value); }
};

// Writes the length in two bytes, high byte first, then the part: 291 bytes are 0x0123 and give
// 0x01, 0x23. A part must therefore be shorter than 65536 bytes.
void appendSized(Bytes& out, ByteView part) {
    out.push_back(static_cast<std::uint8_t>(part.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(part.size() & 0xff));
    out.insert(out.end(), part.begin(), part.end());
}

// A TPM may return a coordinate without its leading zero bytes, so the value is padded on the left
// to 32: one of 31 bytes gets a single zero in front. Callers join two results and rely on the
// fixed width. The length check must come first, as 32 - size would wrap around for a longer
// value.
Bytes coordinate(const TPM2B_ECC_PARAMETER& value) {
    if (value.size > 32) throw Error("The TPM returned a P-256 coordinate longer than 32 bytes");
    Bytes out(32 - value.size, 0);
    out.insert(out.end(), value.buffer, value.buffer + value.size);
    return out;
}

}  // namespace

// The message is decoded by the tpm2-tss library, so this can be constructed only once the call
// table has loaded. The raw code is kept beside the text for callers that need to tell failures
// apart.
TPMCommandError::TPMCommandError(std::string operation, std::uint32_t responseCode)
    : Error(operation + " failed: " + responseText(responseCode)), responseCode_(responseCode) {}

// The public part comes first and deserialized() reads in the same order; nothing in the bytes
// marks which part is which.
Bytes TPMKeyBlob::serialized() const {
    Bytes out;
    appendSized(out, publicArea);
    appendSized(out, privateArea);
    return out;
}

// Checks only the framing; whether the parts are valid TPM structures is found out when a
// TPMSigningKey is built from them. For 00 02 AA BB 00 01 CC the first take reads length 2 and
// moves to 4, the second reads length 1 and moves to 7, the end.
TPMKeyBlob TPMKeyBlob::deserialized(ByteView bytes) {
    TPMKeyBlob blob;
    std::size_t at = 0;
    auto take = [&](Bytes& into) {
        // at never passes the size, so the subtraction cannot wrap; comparing what is left also
        // avoids adding an untested length to at.
        if (bytes.size() - at < 2) throw Error("The stored TPM key blob is damaged");
        const std::size_t size = (static_cast<std::size_t>(bytes[at]) << 8) | bytes[at + 1];
        at += 2;
        // An empty part is refused as damage, since neither half of a key can be empty.
        if (size == 0 || bytes.size() - at < size) throw Error("The stored TPM key blob is damaged");
        into.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    };
    take(blob.publicArea);
    take(blob.privateArea);
    // Bytes left over after the second part mean this is not what serialized() wrote.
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
    // ESYS_TR_NONE marks a handle that holds nothing, and close() flushes only the others. Whoever
    // flushes a handle elsewhere must set it back to this value.
    ESYS_TR primary = ESYS_TR_NONE;
    ESYS_TR key = ESYS_TR_NONE;

    // A constructor that throws does not get its destructor run, so each failure after the
    // connection is open calls close() itself before throwing. A step added here must do the same.
    explicit Session(const std::string& configuration, bool withPrimary = true) {
        // Without the system's tpm2-tss libraries no TPM can be reached either.
        if (!tssAvailable()) throw TPMUnavailableError(TPM::unavailableSentence(configuration));
        if (tss().Tss2_TctiLdr_Initialize(configuration.c_str(), &tcti) != TSS2_RC_SUCCESS || tcti == nullptr)
            throw TPMUnavailableError(TPM::unavailableSentence(configuration));
        if (tss().Esys_Initialize(&esys, tcti, nullptr) != TSS2_RC_SUCCESS) {
            close();
            throw TPMUnavailableError(TPM::unavailableSentence(configuration));
        }
        // A TPM that does not answer a simple query is as good as absent.
        TPMI_YES_NO more = TPM2_NO;
        TPMS_CAPABILITY_DATA* data = nullptr;
        const TSS2_RC probe = tss().Esys_GetCapability(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                                                       TPM2_PT_MANUFACTURER, 1, &more, &data);
        // Freed before the result is looked at, so both outcomes release it; only the fact that
        // the TPM answered matters, not the property.
        tss().Esys_Free(data);
        if (probe != TSS2_RC_SUCCESS) {
            close();
            throw TPMUnavailableError(TPM::unavailableSentence(configuration));
        }
        // Enough for a reachability check, which then leaves out the far slower making of a
        // primary key.
        if (!withPrimary) return;
        // Left zeroed, so the primary has an empty authorization value; later uses of it can then
        // pass ESYS_TR_PASSWORD without setting one.
        TPM2B_SENSITIVE_CREATE sensitive{};
        TPM2B_PUBLIC in = primaryTemplate();
        TPM2B_DATA outside{};
        TPML_PCR_SELECTION pcrs{};
        const TSS2_RC rc = tss().Esys_CreatePrimary(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in,
                                                    &outside, &pcrs, &primary, nullptr, nullptr, nullptr, nullptr);
        if (rc != TSS2_RC_SUCCESS) {
            close();
            throw TPMCommandError("The TPM's storage primary key", rc);
        }
    }
    ~Session() { close(); }

    void close() {
        // Handles must be flushed while the ESYS context exists, and that context must go before
        // the transport it talks through. Both finalizing calls set their pointer to null, so
        // closing a second time does nothing.
        if (esys != nullptr) {
            if (key != ESYS_TR_NONE) tss().Esys_FlushContext(esys, key);
            if (primary != ESYS_TR_NONE) tss().Esys_FlushContext(esys, primary);
            tss().Esys_Finalize(&esys);
        }
        key = primary = ESYS_TR_NONE;
        if (tcti != nullptr) tss().Tss2_TctiLdr_Finalize(&tcti);
    }
};

// The session is built only for its checks and closes at the end of the statement; an unreachable
// TPM surfaces as the TPMUnavailableError thrown by its constructor.
void TPM::requireReachable(const std::string& tcti) { TPMSigningKey::Session session(tcti, false); }

// The new key is not loaded: the TPM returns its public part and its private part wrapped by the
// primary, and closing the session leaves nothing of it in the TPM. The blob is the only copy, so
// a caller that loses it loses the key.
TPMKeyBlob TPMSigningKey::create(const std::string& tcti) {
    Session session(tcti);
    TPM2B_SENSITIVE_CREATE sensitive{};
    TPM2B_PUBLIC in = signingTemplate();
    TPM2B_DATA outside{};
    TPML_PCR_SELECTION pcrs{};
    EsysOwned<TPM2B_PRIVATE> outPrivate;
    EsysOwned<TPM2B_PUBLIC> outPublic;
    const TSS2_RC rc = tss().Esys_Create(session.esys, session.primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in,
                                         &outside, &pcrs, &outPrivate.value, &outPublic.value, nullptr, nullptr, nullptr);
    if (rc != TSS2_RC_SUCCESS) throw TPMCommandError("Creating the TPM signing key", rc);
    TPMKeyBlob blob;
    // The in-memory structure's size serves as room for the marshalled form; the real length is
    // known only after marshalling, and the buffers are cut to it below.
    blob.publicArea.resize(sizeof(TPM2B_PUBLIC));
    blob.privateArea.resize(sizeof(TPM2B_PRIVATE));
    // Marshalling writes at this offset and moves it on, so starting from 0 it ends as the number
    // of bytes written.
    std::size_t publicSize = 0;
    std::size_t privateSize = 0;
    if (tss().Tss2_MU_TPM2B_PUBLIC_Marshal(outPublic.value, blob.publicArea.data(), blob.publicArea.size(), &publicSize) !=
            TSS2_RC_SUCCESS ||
        tss().Tss2_MU_TPM2B_PRIVATE_Marshal(outPrivate.value, blob.privateArea.data(), blob.privateArea.size(), &privateSize) !=
            TSS2_RC_SUCCESS)
        throw Error("The TPM signing key could not be marshalled");
    blob.publicArea.resize(publicSize);
    blob.privateArea.resize(privateSize);
    return blob;
}

TPMSigningKey::TPMSigningKey(const std::string& tcti, const TPMKeyBlob& blob) {
    TPM2B_PUBLIC inPublic{};
    TPM2B_PRIVATE inPrivate{};
    // Unmarshalling advances the offset past what it read. A part counts as whole only when the
    // offset ends exactly at its size, so trailing bytes are refused too.
    std::size_t offset = 0;
    if (tss().Tss2_MU_TPM2B_PUBLIC_Unmarshal(blob.publicArea.data(), blob.publicArea.size(), &offset, &inPublic) != TSS2_RC_SUCCESS ||
        offset != blob.publicArea.size())
        throw Error("The stored TPM key blob is damaged");
    offset = 0;
    if (tss().Tss2_MU_TPM2B_PRIVATE_Unmarshal(blob.privateArea.data(), blob.privateArea.size(), &offset, &inPrivate) != TSS2_RC_SUCCESS ||
        offset != blob.privateArea.size())
        throw Error("The stored TPM key blob is damaged");
    // Held by a unique_ptr until the last line because the checks in between may throw, and the
    // destructor of a half-built TPMSigningKey would not run to close it.
    auto session = std::make_unique<Session>(tcti);
    // The TPM can unwrap the private part only under the primary it was created with, so a blob
    // from another TPM, or from before its owner hierarchy was cleared, fails here.
    const TSS2_RC rc = tss().Esys_Load(session->esys, session->primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &inPrivate, &inPublic,
                                       &session->key);
    if (rc != TSS2_RC_SUCCESS) throw TPMCommandError("Loading the TPM signing key", rc);
    // The primary has done its work; a TPM holds only a few objects at once.
    tss().Esys_FlushContext(session->esys, session->primary);
    // Without this reset, close() would flush the same handle a second time.
    session->primary = ESYS_TR_NONE;
    // What the TPM says of the loaded object, not what the stored blob says.
    EsysOwned<TPM2B_PUBLIC> loaded;
    const TSS2_RC read =
        tss().Esys_ReadPublic(session->esys, session->key, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &loaded.value, nullptr, nullptr);
    if (read != TSS2_RC_SUCCESS) throw TPMCommandError("Reading the TPM signing key", read);
    const TPMT_PUBLIC& area = loaded.value->publicArea;
    if (area.type != TPM2_ALG_ECC || area.parameters.eccDetail.curveID != TPM2_ECC_NIST_P256)
        throw Error("The stored TPM key is not a P-256 key");
    // The X9.63 uncompressed form: the marker 0x04, then x and y at 32 bytes each, 65 bytes in
    // all.
    publicX963_.push_back(0x04);
    const Bytes x = coordinate(area.unique.ecc.x);
    const Bytes y = coordinate(area.unique.ecc.y);
    publicX963_.insert(publicX963_.end(), x.begin(), x.end());
    publicX963_.insert(publicX963_.end(), y.begin(), y.end());
    objectAttributes_ = area.objectAttributes;
    // Ownership passes to the raw pointer as the last step, when nothing more can throw; the
    // destructor deletes it.
    session_ = session.release();
}

TPMSigningKey::~TPMSigningKey() { delete session_; }

// The message is hashed here and only its 32-byte digest goes to the TPM, so a message's length is
// not limited by the TPM's buffers. The hash must stay SHA-256 to match the scheme fixed in
// signingTemplate.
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
    const TSS2_RC rc = tss().Esys_Sign(session_->esys, session_->key, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &digest, &scheme,
                                       &validation, &signature.value);
    if (rc != TSS2_RC_SUCCESS) throw TPMCommandError("The TPM signature", rc);
    if (signature.value->sigAlg != TPM2_ALG_ECDSA) throw Error("The TPM returned a signature that is not ECDSA");
    // r and s are each padded to 32 bytes, so the raw form has 64 bytes with s starting at 32.
    // Without the padding, the split between the two would be lost.
    Bytes raw = coordinate(signature.value->signature.ecdsa.signatureR);
    const Bytes s = coordinate(signature.value->signature.ecdsa.signatureS);
    raw.insert(raw.end(), s.begin(), s.end());
    std::optional<Bytes> der = P256SignatureForm::derFromRaw(raw);
    if (!der) throw Error("The TPM signature could not be encoded");
    return *der;
}

// Asks the TPM to export the loaded key and returns the TPM's answer as it is instead of throwing.
// signingTemplate sets FIXEDTPM and FIXEDPARENT, which forbid duplication, so for a key made by
// create() a refusal is the expected answer and TSS2_RC_SUCCESS would mean the key can leave.
std::uint32_t TPMSigningKey::attemptDuplication() {
    // No inner encryption and, in the call below, no new parent: a duplicate granted on these
    // terms would carry the private key unencrypted.
    TPMT_SYM_DEF_OBJECT symmetric{};
    symmetric.algorithm = TPM2_ALG_NULL;
    TPM2B_DATA encryptionKey{};
    EsysOwned<TPM2B_DATA> encryptionKeyOut;
    EsysOwned<TPM2B_PRIVATE> duplicate;
    EsysOwned<TPM2B_ENCRYPTED_SECRET> seed;
    const TSS2_RC rc = tss().Esys_Duplicate(session_->esys, session_->key, ESYS_TR_RH_NULL, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                            &encryptionKey, &symmetric, &encryptionKeyOut.value, &duplicate.value, &seed.value);
    if (rc == TSS2_RC_SUCCESS && duplicate.value != nullptr) {
        // For that reason the buffers are overwritten to their full capacity, not just the used
        // size, before their holders free them. Only the code leaves this method.
        std::fill(duplicate.value->buffer, duplicate.value->buffer + sizeof(duplicate.value->buffer), 0);
        if (encryptionKeyOut.value != nullptr)
            std::fill(encryptionKeyOut.value->buffer, encryptionKeyOut.value->buffer + sizeof(encryptionKeyOut.value->buffer), 0);
    }
    return rc;
}

}  // namespace vantle
