// Release signing with the stored release-signing credential: the manifest it prints passes the
// update check's own verification with the pinned key (for linux too), and every refusal leaves
// no manifest, its sentence and one audit entry; the credential is read only after the owner
// approved the digest of the artifact as it still is.

#include "Vantle/InfrastructureControl/OperatorReleaseSigning.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "support/DeviceOwner.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace vantle {
namespace {

// Has no slash at the end, since the expected addresses are made by appending "/download" to it.
constexpr const char* origin = "https://releases.vantle.test";

// The stored value of one credential, and how often it was read.
struct StoredCredential final : OperatorCredentialReading {
    // Empty stands for a credential that was never stored.
    std::optional<std::string> value;
    int reads = 0;
    std::optional<SecretBytes> readOperatorCredential(std::string_view, std::string_view) override {
        // Counted before the value is looked at, so a lookup that finds nothing is still a read;
        // the "nothing stored" row relies on this.
        ++reads;
        if (!value) return std::nullopt;
        return SecretBytes(viewOf(*value));
    }
};

// An owner who, while the prompt is open, may also do something (replace the artifact).
struct Owner final : DeviceAuthenticationEvaluating {
    bool approves = true;
    std::function<void()> meanwhile;
    std::vector<std::string> reasons;
    // Returning means approval and throwing means refusal. The reason is recorded first, then
    // meanwhile runs, so a change it makes falls after the digest was put in the prompt and before
    // signing goes on.
    void evaluateDeviceOwner(const std::string& reason) override {
        reasons.push_back(reason);
        if (meanwhile) meanwhile();
        if (!approves) throw std::runtime_error("cancelled");
    }
};

class ReleaseSigning : public ::testing::Test {
protected:
    // Also called directly for each row of the refusal table, to put back the artifact and the
    // stored value that a row has changed.
    void SetUp() override {
        artifact = folder.path() / "Vantle-1.2.3.zip";
        testing::writeText(artifact, "the release archive");
        // The spaces and the newline around the 64 hex digits make every successful signing depend
        // on the trimming of the stored text.
        stored->value = "  " + Hex::encode(ByteView(releaseKey.rawRepresentation().data(), 32)) + "\n";
    }

    // Takes the current stored and owner pointers. Later changes to those objects reach the
    // operation, but a new object assigned to owner does not, so a replacement has to come first.
    OperatorReleaseSigningOperation operation() {
        OperatorReleaseSigningOperation op;
        op.reader = stored;
        op.authenticator = owner;
        op.trustedPublicKey = releaseKey.publicKey();
        // Returning true tells the operation that the entry was recorded.
        op.journal = [this](const OperatorAuditEntry& entry) {
            audit.push_back(entry);
            return true;
        };
        op.releaseOrigin = origin;
        return op;
    }

    // Gives the sentence of the refusal, or "<signed>" when nothing was thrown, so that an
    // unexpected signature shows up as a plain mismatch of text.
    std::string refusal(const OperatorReleaseSigningRequest& request, OperatorReleaseSigningOperation op) {
        try {
            (void)op.sign(request, "release-tool");
        } catch (const std::exception& error) {
            return error.what();
        }
        return "<signed>";
    }
    std::string refusal(const OperatorReleaseSigningRequest& request) { return refusal(request, operation()); }

    OperatorReleaseSigningRequest request(std::string platform = "macos") const { return {platform, "1.2.3", artifact.string()}; }

    testing::TemporaryFolder folder{"vt-release"};
    std::filesystem::path artifact;
    // A fixed scalar below the order of P-256, so each test signs with the same valid key.
    P256SigningKey releaseKey = P256SigningKey::fromRaw(Bytes(32, 0x42));
    std::shared_ptr<StoredCredential> stored = std::make_shared<StoredCredential>();
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::vector<OperatorAuditEntry> audit;
};

TEST_F(ReleaseSigning, TheSignedManifestPassesTheUpdateChecksVerification) {
    // The upper-case ".ZIP" shows that the case of the extension does not matter. Only windows
    // adds a platform to its address; macos and linux share the plain one.
    for (const auto& [platform, file, url] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"macos", "Vantle.ZIP", std::string(origin) + "/download"},
             {"windows", "Vantle.exe", std::string(origin) + "/download?platform=windows"},
             {"linux", "Vantle.zip", std::string(origin) + "/download"}}) {
        const std::filesystem::path path = folder.path() / file;
        testing::writeText(path, "archive of " + platform);
        // The version also carries a pre-release suffix, which the rule for x.y.z accepts.
        const ReleaseManifest manifest = operation().sign({platform, "1.2.3-beta.1", path.string()}, "release-tool");
        // As an updating client reads it: decoded strictly from the printed bytes, then verified.
        const ReleaseManifest read = ReleaseManifest::decodeStrict(BridgeJSON::encode(manifest.toJSON()));
        EXPECT_TRUE(read.verify(releaseKey.publicKey())) << platform;
        EXPECT_EQ(read.url, url);
        EXPECT_EQ(read.publicKeyId, ReleaseTrust::publicKeyId(releaseKey.publicKey().x963Representation()));
        EXPECT_EQ(read.sha256, Hex::encode(ByteView(Sha256::hash(viewOf("archive of " + platform)).data(), 32)));
        // 64 bytes in padded base64 take 22 groups of 4 characters, which is 88.
        EXPECT_EQ(read.signature.size(), 88u);
        // Another key does not verify it.
        EXPECT_FALSE(read.verify(P256SigningKey::fromRaw(Bytes(32, 0x43)).publicKey()));
    }
    // A linux release is one this port's own update check takes.
    EXPECT_TRUE(ReleaseManifest::decodeStrict(BridgeJSON::encode(operation().sign(request("linux"), "t").toJSON())).isForThisPlatform());
    // The front entry is the prompt of the first row, macos. rfind with position 0 tests only the
    // start of the text, so the digest that follows is left open.
    EXPECT_EQ(owner->reasons.front().rfind("Sign Vantle macOS release 1.2.3-beta.1 with SHA-256 ", 0), 0u);
    // The last entry belongs to the linux signing just above, not to the loop.
    EXPECT_EQ(audit.back().outcome, OperatorAuditOutcome::success);
    EXPECT_EQ(audit.back().lane, OperatorAuditLane::internalOperation);
    EXPECT_EQ(audit.back().credential, "release-signing");
}

TEST_F(ReleaseSigning, RefusalsSignNothingAndLeaveOneAuditEntry) {
    using O = OperatorAuditOutcome;
    // Points to the valid artifact, so being a link is the only thing wrong with it.
    const std::filesystem::path link = folder.path() / "link.zip";
    std::filesystem::create_symlink(artifact, link);
    // One refusal: change spoils a valid request, the operation or the fixture's state, and the
    // other fields say which sentence, audit outcome and credential access must follow.
    struct Case {
        const char* situation;
        std::function<void(OperatorReleaseSigningRequest&, OperatorReleaseSigningOperation&)> change;
        std::string sentence;
        O outcome;
        bool readsCredential;
    };
    const std::string badKey = "The stored release-signing credential is not a valid P-256 private scalar";
    const std::string mismatch = "The stored release-signing key does not match the public key pinned in this app";
    // The rows mostly follow the progress of signing: the request's rules, the artifact, the
    // prompt, then the credential, and only those that get as far as the credential expect a read.
    // 64 sevens are a valid scalar, so that row passes decoding and fails on the comparison with
    // the pinned key. The missing origin stands last but is refused before any read.
    const std::vector<Case> cases = {
        {"a platform in capitals", [](auto& r, auto&) { r.platform = "MacOS"; }, "Release platform must be macos, windows or linux",
         O::policyRefused, false},
        {"version 1.2", [](auto& r, auto&) { r.version = "1.2"; }, "Release version must be a semantic x.y.z version", O::policyRefused,
         false},
        {"version v1.2.3", [](auto& r, auto&) { r.version = "v1.2.3"; }, "Release version must be a semantic x.y.z version",
         O::policyRefused, false},
        {"a relative path", [](auto& r, auto&) { r.artifactPath = "Vantle.zip"; }, "Release artifact must be an absolute, bounded path",
         O::policyRefused, false},
        {"a control character", [](auto& r, auto&) { r.artifactPath = "/tmp/a\nb.zip"; },
         "Release artifact must be an absolute, bounded path", O::policyRefused, false},
        {"a windows zip", [](auto& r, auto&) { r.platform = "windows"; }, "A windows release artifact must be a .exe", O::policyRefused,
         false},
        {"a link to the artifact", [&](auto& r, auto&) { r.artifactPath = link.string(); },
         "The release artifact is unavailable or is not a regular file", O::sourceError, false},
        {"a folder",
         [&](auto& r, auto&) { r.artifactPath = (folder.path() / "x.zip").string(), std::filesystem::create_directory(r.artifactPath); },
         "The release artifact is unavailable or is not a regular file", O::sourceError, false},
        {"the prompt cancelled", [this](auto&, auto&) { owner->approves = false; },
         "Fresh device authentication did not complete; the release was not signed", O::authenticationFailed, false},
        {"the artifact replaced during the prompt",
         [this](auto&, auto&) { owner->meanwhile = [this] { testing::writeText(artifact, "other"); }; },
         "The release artifact changed during authorization; signing was refused", O::policyRefused, false},
        {"nothing stored", [this](auto&, auto&) { stored->value.reset(); },
         "The release-signing operator credential is not stored on this computer", O::notStored, true},
        {"63 hex digits", [this](auto&, auto&) { stored->value = std::string(63, 'a'); }, badKey, O::policyRefused, true},
        {"65 hex digits", [this](auto&, auto&) { stored->value = std::string(65, 'a'); }, badKey, O::policyRefused, true},
        {"a letter that is not hex", [this](auto&, auto&) { stored->value = std::string(63, 'a') + "g"; }, badKey, O::policyRefused, true},
        {"the scalar zero", [this](auto&, auto&) { stored->value = std::string(64, '0'); }, badKey, O::policyRefused, true},
        {"another key", [this](auto&, auto&) { stored->value = std::string(64, '7'); }, mismatch, O::policyRefused, true},
        {"no pinned key", [](auto&, auto& op) { op.trustedPublicKey.reset(); }, mismatch, O::policyRefused, true},
        {"no release origin", [](auto&, auto& op) { op.releaseOrigin.clear(); },
         "The release server's https origin is not set on this computer", O::policyRefused, false},
    };
    for (const Case& c : cases) {
        // Undoes the previous row, which may have overwritten the artifact or removed the stored
        // value. It does not touch the owner, the audit list or the read count, so these are reset
        // below.
        SetUp();
        // Drops a refusal or a meanwhile action left by an earlier row. It must come before
        // operation(), which takes the pointer.
        owner = std::make_shared<Owner>();
        audit.clear();
        stored->reads = 0;
        OperatorReleaseSigningRequest r = request();
        OperatorReleaseSigningOperation op = operation();
        // Runs after the operation was built; rows that change the owner or the stored value still
        // take effect because the operation shares those objects.
        c.change(r, op);
        EXPECT_EQ(refusal(r, op), c.sentence) << c.situation;
        // Stops the test when the count is wrong, as audit[0] is read next.
        ASSERT_EQ(audit.size(), 1u) << c.situation;
        EXPECT_EQ(audit[0].outcome, c.outcome) << c.situation;
        EXPECT_EQ(stored->reads > 0, c.readsCredential) << c.situation;
    }
}

TEST_F(ReleaseSigning, ScalarDecodingTrimsWhiteSpaceOnly) {
    const std::string hex(64, 'A');
    EXPECT_TRUE(OperatorReleaseSigningOperation::decodePrivateScalar(" \t" + hex + "\n\n"));
    // 64 digits f make a number above the order of P-256, and it still decodes: this step judges
    // the form of the text and not the range of the scalar.
    EXPECT_TRUE(OperatorReleaseSigningOperation::decodePrivateScalar(std::string(64, 'f')));
    // 64 digits with a space in the middle: white space is dropped at the ends only.
    EXPECT_FALSE(OperatorReleaseSigningOperation::decodePrivateScalar(hex.substr(0, 32) + " " + hex.substr(32)));
    // "0x" with 62 digits is again 64 characters, so the x is what refuses it and not the length.
    EXPECT_FALSE(OperatorReleaseSigningOperation::decodePrivateScalar("0x" + hex.substr(2)));
    // Four digits and 60 zeros make 64. Pairs are read from the left, so "01" becomes byte 0 and
    // "02" becomes byte 1.
    const auto decoded = OperatorReleaseSigningOperation::decodePrivateScalar("0102" + std::string(60, '0'));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->data()[0], 1);
    EXPECT_EQ(decoded->data()[1], 2);
}

}  // namespace
}  // namespace vantle
