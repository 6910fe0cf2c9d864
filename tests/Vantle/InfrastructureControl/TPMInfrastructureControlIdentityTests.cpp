// The infrastructure-control key on a real (software) TPM 2.0: made once, its public root and key
// id checked against the key as tpm2-tools read it from the TPM, signatures only after the device
// owner's password and verified by Python's cryptography package, a duplication refused by the
// TPM for our code and for tpm2-tools alike, and one sentence when no TPM is there.

#include "TPMIdentityFixture.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantle {
namespace {

using testing::requestFor;
using testing::TPMIdentityTest;

// Drives the identity store through making, loading, signing and export, and judges each outcome
// with tools that share no code with it. The fixture's scripted device owner joins the steps: a
// test queues yes or no in `owner->answers`, and each prompt leaves its text in `owner->reasons`,
// so the list shows both whether and how often the password was asked. A key has to be initialized
// before it can be loaded, and loaded with a prompt before it can sign. Refusals are compared by
// their exact sentence, which tells one cause from another.
constexpr const char* python = "/usr/bin/python3";

// Passing the script with `-c` makes the first entry of `arguments` `sys.argv[1]`. The result
// comes back unjudged, so callers must check it with `succeeded`; a Python traceback is then found
// in `standardError`.
ChildProcess::Result runPython(const std::string& script, std::vector<std::string> arguments) {
    ChildProcessOptions options;
    options.executable = python;
    options.arguments = {"-c", script};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    return ChildProcess::run(options, {}, std::chrono::seconds(60));
}

// The code counts only together with `exited`, so a child that ended in another way is not taken
// for a success.
bool succeeded(const ChildProcess::Result& result) { return result.status.exited && result.status.code == 0; }

// Turns a thrown refusal into its text so that a test can compare it. When nothing is thrown, the
// marker at the end matches no expected sentence and the comparison fails visibly. Whatever the
// operation returns is dropped, and an exception outside `std::exception` passes through to the
// test.
template <typename F>
std::string refusalOf(F&& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no refusal>";
}

TEST_F(TPMIdentityTest, InitializationMakesTheKeyOnceAndItsRootIsTheKeyTheTPMHolds) {
    const InfrastructureControlTPMIdentityStore identities = store();
    const InfrastructureControlIdentityStatus before = identities.status();
    EXPECT_EQ(before.state, InfrastructureControlIdentityState::notInitialized);
    EXPECT_FALSE(before.publicRoot);
    EXPECT_TRUE(owner->reasons.empty()) << "status asked the device owner";

    // One answer for one ceremony. The list of reasons was empty until here, so comparing the
    // whole vector below proves a single prompt with the right text.
    owner->answers = {true};
    const InfrastructureControlIdentityStatus made = identities.initialize(PeerHealth::BuildKind::operatorBuild);
    ASSERT_EQ(made.state, InfrastructureControlIdentityState::available);
    ASSERT_TRUE(made.publicRoot);
    EXPECT_EQ(owner->reasons, std::vector<std::string>{InfrastructureControlTPMIdentityStore::initializationReason});
    EXPECT_EQ(made.publicRoot->protection, InfrastructureControlIdentityProtection::tpm2UserPresence);
    EXPECT_EQ(made.descriptor, InfrastructureControlTPMIdentityStore::descriptor());

    // Reads the stored item directly, not through the identity store, so the bytes before and
    // after the refused ceremony can be compared.
    KeychainItems items;
    const auto storedBefore =
        items.data(InfrastructureControlTPMIdentityStore::itemService, InfrastructureControlTPMIdentityStore::itemAccount());
    // A yes is queued on purpose: the refusal then cannot come from the owner, and the unchanged
    // count of one shows that the existing key is noticed before the prompt.
    owner->answers = {true};
    EXPECT_EQ(refusalOf([&] { identities.initialize(PeerHealth::BuildKind::operatorBuild); }),
              InfrastructureControlTPMIdentityStore::alreadyExistsSentence);
    EXPECT_EQ(owner->reasons.size(), 1u) << "a refused second ceremony asked the device owner";
    const auto storedAfter =
        items.data(InfrastructureControlTPMIdentityStore::itemService, InfrastructureControlTPMIdentityStore::itemAccount());
    // Both reads must have found an item before they are dereferenced below. Two absent items
    // would otherwise say nothing about the key.
    ASSERT_TRUE(storedBefore && storedAfter);
    // Equal bytes mean the refused ceremony did not replace or rewrite the key, which would have
    // orphaned the public root already handed out.
    EXPECT_EQ(Bytes(storedBefore->data(), storedBefore->data() + storedBefore->size()),
              Bytes(storedAfter->data(), storedAfter->data() + storedAfter->size()));

    // This status is read back from what was stored, so equality with `made` shows that the
    // ceremony reported the same root and descriptor that later readers see.
    const InfrastructureControlIdentityStatus now = identities.status();
    EXPECT_EQ(now, made);

    // The key as tpm2-tools read it from the TPM, and its RFC 7638 thumbprint computed by Python.
    loadStoredKeyWithTools();
    // `key.ctx` comes from the load just above, so that call must stay first. The PEM lands in the
    // work folder, where Python opens it.
    auto pem = tool("tpm2_readpublic", {"-c", "key.ctx", "-f", "pem", "-o", "key.pem"});
    ASSERT_TRUE(succeeded(pem)) << stringOf(pem.standardError);
    // The thumbprint depends on exact bytes: sorted member names, no spaces, and coordinates of a
    // fixed 32 bytes so that leading zeros survive. 32 bytes give 43 base64url characters once the
    // padding is stripped.
    static constexpr const char* thumbprint = R"(
import base64, hashlib, json, sys
from cryptography.hazmat.primitives.serialization import load_pem_public_key
numbers = load_pem_public_key(open(sys.argv[1], 'rb').read()).public_numbers()
b64 = lambda n: base64.urlsafe_b64encode(n.to_bytes(32, 'big')).rstrip(b'=').decode()
jwk = {'crv': 'P-256', 'kty': 'EC', 'x': b64(numbers.x), 'y': b64(numbers.y)}
digest = hashlib.sha256(json.dumps(jwk, sort_keys=True, separators=(',', ':')).encode()).digest()
print(base64.urlsafe_b64encode(digest).rstrip(b'=').decode(), jwk['x'], jwk['y'])
)";
    auto kid = runPython(thumbprint, {(work.path() / "key.pem").string()});
    ASSERT_TRUE(succeeded(kid)) << stringOf(kid.standardError);
    // Python's `print` puts one space between its values and a newline at the end, so the expected
    // text is built the same way. One comparison covers the key id and both coordinates.
    EXPECT_EQ(stringOf(kid.standardOutput), made.publicRoot->keyId + " " + made.publicRoot->jwk.x + " " + made.publicRoot->jwk.y + "\n");
}

TEST_F(TPMIdentityTest, AnInitializationTheOwnerRefusesOrATenantBuildMakesNoKey) {
    const InfrastructureControlTPMIdentityStore identities = store();
    // No answer is queued for the tenant build; the empty list of reasons after it shows the build
    // kind is checked before the owner is asked.
    EXPECT_EQ(refusalOf([&] { identities.initialize(PeerHealth::BuildKind::tenant); }),
              InfrastructureControlTPMIdentityStore::tenantBuildSentence);
    EXPECT_TRUE(owner->reasons.empty());
    owner->answers = {false};
    EXPECT_EQ(refusalOf([&] { identities.initialize(PeerHealth::BuildKind::operatorBuild); }), "Device authentication did not complete");
    // Checked after the owner's no, so a key created before the answer and left behind would show
    // up here.
    EXPECT_FALSE(identities.containsIdentity());
    EXPECT_EQ(identities.status().state, InfrastructureControlIdentityState::notInitialized);
    EXPECT_EQ(refusalOf([&] { identities.loadIdentity(std::nullopt); }), InfrastructureControlTPMIdentityStore::notInitializedSentence);
}

TEST_F(TPMIdentityTest, EachSignatureFollowsThePasswordAndVerifiesIndependently) {
    const InfrastructureControlTPMIdentityStore identities = store();
    owner->answers = {true};
    // The root is copied out now because both the requests and the independent verification below
    // need its key id and coordinates.
    const InfrastructureControlPublicRoot root = *identities.initialize(PeerHealth::BuildKind::operatorBuild).publicRoot;

    // The prompt is fixed when the identity is loaded, not at each signature; the reasons recorded
    // below must repeat this text.
    const std::string prompt = "Authorize infrastructure signer enrollment, revocation, or recovery";
    std::shared_ptr<TPMInfrastructureControlIdentity> identity = identities.loadIdentity(prompt);
    InfrastructureControlAuthorizer authorizer;
    authorizer.identity = identity;
    // A fixed clock keeps the time the same for both authorizations, so a difference between them
    // does not come from the time.
    authorizer.now = [] { return std::int64_t{2000}; };
    authorizer.caller = "deploy-tool";

    // The password wrong: the TPM is never asked, nothing is signed.
    owner->reasons.clear();
    owner->answers = {false};
    EXPECT_EQ(refusalOf([&] { authorizer.authorize(requestFor(root.keyId), true); }), "Device authentication did not complete");
    EXPECT_EQ(owner->reasons, std::vector<std::string>{prompt});

    // Two answers for two signatures. With the refused attempt above, the count of reasons reaches
    // three; a remembered approval would leave it at two.
    owner->answers = {true, true};
    const InfrastructureControlAuthorizationResult first = authorizer.authorize(requestFor(root.keyId), true);
    const InfrastructureControlAuthorizationResult second = authorizer.authorize(requestFor(root.keyId), false);
    EXPECT_EQ(owner->reasons.size(), 3u) << "every signature asks afresh";
    ASSERT_TRUE(first.publicRoot);
    EXPECT_EQ(*first.publicRoot, root);
    EXPECT_NE(first.authorization, second.authorization) << "ECDSA signatures by the TPM are randomised";

    // Rebuilds the check from the compact form alone: the header must equal these three fields
    // exactly, and the signature must be 64 raw bytes, split into two 32-byte numbers and
    // re-encoded because the library expects DER. Padding is restored first: 86 characters need
    // two `=`, since -86 % 4 is 2. A failed assertion or verification raises, so Python exits with
    // a non-zero code.
    static constexpr const char* verifier = R"(
import base64, json, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
def b64(text):
    return base64.urlsafe_b64decode(text + '=' * (-len(text) % 4))
jwk = json.loads(sys.argv[2])
header, payload, signature = sys.argv[1].split('.')
assert json.loads(b64(header)) == {'alg': 'ES256', 'kid': sys.argv[3], 'typ': 'infra-signer-authorization+jws'}
raw = b64(signature)
assert len(raw) == 64
key = ec.EllipticCurvePublicNumbers(int.from_bytes(b64(jwk['x']), 'big'), int.from_bytes(b64(jwk['y']), 'big'), ec.SECP256R1()).public_key()
key.verify(encode_dss_signature(int.from_bytes(raw[:32], 'big'), int.from_bytes(raw[32:], 'big')), (header + '.' + payload).encode(), ec.ECDSA(hashes.SHA256()))
print('verified')
)";
    const std::string jwk = BridgeJSON::encodeString(root.jwk.toJSON());
    for (const auto* result : {&first, &second}) {
        auto verified = runPython(verifier, {result->authorization, jwk, root.keyId});
        EXPECT_TRUE(succeeded(verified)) << stringOf(verified.standardError);
    }
    // Flips the lowest bit of the third payload character, turning a `J` into a `K` for example.
    // The script never decodes the payload, and header and signature are untouched, so the failure
    // can only come from the signature check.
    std::string tampered = first.authorization;
    tampered[tampered.find('.') + 3] ^= 1;
    EXPECT_FALSE(succeeded(runPython(verifier, {tampered, jwk, root.keyId})));

    // Loaded without a prompt, the identity never asks and never signs.
    std::shared_ptr<TPMInfrastructureControlIdentity> silent = identities.loadIdentity(std::nullopt);
    owner->reasons.clear();
    // The owner would now approve everything, so the refusal must come from the missing prompt and
    // not from a no.
    owner->approvesAll = true;
    EXPECT_EQ(refusalOf([&] { silent->signAuthorization(viewOf(std::string_view("x"))); }),
              "The infrastructure-control identity was loaded without a prompt and cannot sign");
    EXPECT_TRUE(owner->reasons.empty());
}

TEST_F(TPMIdentityTest, TheTPMRefusesToDuplicateTheKeyForUsAndForTpm2Tools) {
    const InfrastructureControlTPMIdentityStore identities = store();
    owner->answers = {true};
    identities.initialize(PeerHealth::BuildKind::operatorBuild);
    // The proof works on an identity loaded without a prompt, although such an identity cannot
    // sign.
    const InfrastructureControlPrivateExportProof proof = identities.loadIdentity(std::nullopt)->proveNonExportable();
    // These two TPM attributes bind the key to this TPM and to its parent; a key with
    // `fixedParent` set cannot be duplicated.
    EXPECT_TRUE(proof.tpmKeyAttributes.fixedTPM);
    EXPECT_TRUE(proof.tpmKeyAttributes.fixedParent);
    EXPECT_NE(proof.securityFrameworkErrorCode, 0);
    EXPECT_FALSE(proof.privateExternalRepresentationAvailable);
    // Ties the proof to the key that the store reports, so a proof about some other key would not
    // pass.
    EXPECT_EQ(proof.publicRoot, *identities.status().publicRoot);

    // tpm2-tools' own export, both with a policy session for the duplication command and with a
    // plain password: the TPM refuses each, and no duplicate file appears.
    loadStoredKeyWithTools();
    // The session must survive the flush after the tool, so these run in one shell line.
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    // Duplication needs a policy session bound to that command, hence the two steps before it.
    // `&&` stops the line at the first failure, so an earlier failure never reaches the
    // duplication.
    options.arguments = {"-c",
                         "tpm2_startauthsession --policy-session -S s.ctx && tpm2_policycommandcode -S s.ctx TPM2_CC_Duplicate && "
                         "tpm2_duplicate -C null -c key.ctx -G null -p session:s.ctx -r dup.priv -s dup.seed"};
    options.environment = {"PATH=/usr/bin:/bin", "TPM2TOOLS_TCTI=" + tpm->tcti()};
    // The context files and the would-be outputs have relative names, so the shell must run where
    // `key.ctx` lies and where the file checks below look.
    options.workingDirectory = work.path();
    auto withPolicy = ChildProcess::run(options, {}, std::chrono::seconds(120));
    EXPECT_FALSE(succeeded(withPolicy));
    // A failed exit alone could mean that the session never started. The name of the duplication
    // call in the error text shows that the refusal came at that step.
    EXPECT_NE(stringOf(withPolicy.standardError).find("Esys_Duplicate"), std::string::npos) << stringOf(withPolicy.standardError);
    // Uses output names of its own, so a file left behind tells which of the two attempts produced
    // it.
    auto withPassword = tool("tpm2_duplicate", {"-C", "null", "-c", "key.ctx", "-G", "null", "-r", "dup2.priv", "-s", "dup2.seed"});
    EXPECT_FALSE(succeeded(withPassword));
    EXPECT_FALSE(std::filesystem::exists(work.path() / "dup.priv"));
    EXPECT_FALSE(std::filesystem::exists(work.path() / "dup2.priv"));
}

TEST_F(TPMIdentityTest, WithoutATPMEveryOperationRefusesWithOneSentence) {
    // Made on the software TPM, then the TPM is gone: the stored blob alone signs nothing.
    owner->answers = {true};
    store().initialize(PeerHealth::BuildKind::operatorBuild);
    // A path in the work folder where no TPM listens, so connecting fails while the stored item
    // from the line above still exists.
    const std::string nowhere = "swtpm:path=" + (work.path() / "no-tpm").string();
    const InfrastructureControlTPMIdentityStore identities = store(nowhere);
    const std::string sentence = TPM::unavailableSentence(nowhere);
    EXPECT_NE(sentence.find("no software fallback"), std::string::npos);
    // With every prompt approved, an operation that asked before reaching for the TPM would leave
    // a reason behind, and the empty list below would catch it.
    owner->approvesAll = true;
    owner->reasons.clear();
    EXPECT_EQ(refusalOf([&] { identities.status(); }), sentence);
    EXPECT_EQ(refusalOf([&] { identities.containsIdentity(); }), sentence);
    EXPECT_EQ(refusalOf([&] { identities.loadIdentity(std::nullopt); }), sentence);
    EXPECT_EQ(refusalOf([&] { identities.loadIdentity("Authorize"); }), sentence);
    EXPECT_EQ(refusalOf([&] { identities.initialize(PeerHealth::BuildKind::operatorBuild); }), sentence);
    EXPECT_TRUE(owner->reasons.empty()) << "the device owner was asked with no TPM to use";
    // The `device:` prefix is dropped and the path named in the sentence. `rfind` with position 0
    // is a starts-with test, so the wording that follows stays free.
    EXPECT_EQ(TPM::unavailableSentence("device:/dev/tpmrm0").rfind("No TPM 2.0 is reachable: /dev/tpmrm0 is absent or not usable", 0), 0u);
}

}  // namespace
}  // namespace vantle
