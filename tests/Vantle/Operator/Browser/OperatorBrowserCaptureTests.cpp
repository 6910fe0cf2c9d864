/*
 * Runs the browser capture's store operation against an in-memory keychain and a verifier with a
 * scripted answer. A mail app password is normalised and put to the verifier, then written to the
 * keychain and read back for comparison. One keychain object serves as both reader and writer, so
 * its contents and write count show how far a call got. A refusal surfaces as an exception, and
 * the first keychain and verifier are kept through the test, so their state carries over between
 * steps.
 */
#include "Vantle/Operator/Browser/OperatorBrowserCapture.h"

#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleOperatorProtocol/OperatorIngestSource.h"

#include <gtest/gtest.h>

#include <map>

namespace vantle {
namespace {

class CaptureKeychain final : public OperatorCredentialReading, public OperatorCredentialWriting {
public:
    std::map<std::string, std::string> items;
    // When set, a read returns the stored text with an extra x, so the read-back differs from what
    // was written while the item itself stays as it is.
    bool readsBackOther = false;
    int writes = 0;
    std::optional<SecretBytes> readOperatorCredential(std::string_view, std::string_view account) override {
        const auto found = items.find(std::string(account));
        if (found == items.end()) return std::nullopt;
        const std::string text = readsBackOther ? found->second + "x" : found->second;
        return SecretBytes(viewOf(text));
    }
    void writeOperatorCredential(std::string_view, std::string_view account, ByteView value) override {
        ++writes;
        items[std::string(account)] = std::string(value.begin(), value.end());
    }
    void removeOperatorCredential(std::string_view, std::string_view account) override { items.erase(std::string(account)); }
};

class ScriptedVerifier final : public GoogleMailAppPasswordVerifying {
public:
    explicit ScriptedVerifier(std::optional<GoogleMailAppPasswordVerificationError::Case> refusal) : refusal_(refusal) {}
    void verify(const std::string&, const SecretBytes&) const override {
        // Counted before a refusal is thrown, so a rejected attempt counts as well.
        ++calls;
        if (refusal_) throw GoogleMailAppPasswordVerificationError(*refusal_);
    }
    mutable int calls = 0;

private:
    // Empty lets each password pass; a set case is thrown on every call.
    std::optional<GoogleMailAppPasswordVerificationError::Case> refusal_;
};

OperatorCredential firstOfKind(OperatorCredentialValueKind::Case kind) {
    for (const OperatorCredential& credential : OperatorCredentialCatalog::all())
        if (credential.valueKind.kind == kind) return credential;
    throw std::runtime_error("no credential of that kind");
}

TEST(OperatorBrowserCaptureTest, StoresOnlyAVerifiedMailAppPasswordThatReadsBack) {
    const OperatorCredential mail = firstOfKind(OperatorCredentialValueKind::Case::googleMailAppPassword);
    const OperatorCredential opaque = firstOfKind(OperatorCredentialValueKind::Case::opaque);

    auto keychain = std::make_shared<CaptureKeychain>();
    auto verifier = std::make_shared<ScriptedVerifier>(std::nullopt);
    const OperatorBrowserCaptureOperation operation(OperatorCredentialValueValidator(verifier), keychain, keychain);
    // The three spaces between the groups are dropped: 19 characters go in, and the 16 that remain
    // are counted in the receipt and stored.
    const OperatorIngestReceipt receipt = operation.store("abcd EFGH 1234 wxyz", mail);
    EXPECT_EQ(receipt.bytes, 16);
    EXPECT_EQ(receipt.name, mail.name);
    EXPECT_EQ(receipt.status, "stored");
    EXPECT_EQ(keychain->items[mail.account], "abcdEFGH1234wxyz");

    try {
        (void)operation.store("abcdEFGH1234wxyz", opaque);
        ADD_FAILURE();
    } catch (const OperatorIngestError& error) {
        EXPECT_EQ(error.kind(), OperatorIngestError::Case::ingestNotAllowed);
    }
    EXPECT_EQ(verifier->calls, 1) << "nothing is sent for another kind";

    auto untouched = std::make_shared<CaptureKeychain>();
    const OperatorBrowserCaptureOperation rejecting(
        OperatorCredentialValueValidator(std::make_shared<ScriptedVerifier>(GoogleMailAppPasswordVerificationError::Case::rejected)),
        untouched, untouched);
    EXPECT_THROW((void)rejecting.store("abcdEFGH1234wxyz", mail), GoogleMailAppPasswordVerificationError);
    // The verifier is asked before the write, so its refusal leaves the keychain untouched.
    EXPECT_EQ(untouched->writes, 0);

    // From here the write still succeeds but the comparison after it fails, which has to be
    // reported as a keychain failure and not as stored.
    keychain->readsBackOther = true;
    try {
        (void)operation.store("abcdEFGH1234wxyz", mail);
        ADD_FAILURE();
    } catch (const OperatorIngestError& error) {
        EXPECT_EQ(error.kind(), OperatorIngestError::Case::keychainFailure);
        EXPECT_NE(std::string(error.what()).find("The credential could not be read back after storing"), std::string::npos);
    }
}

}  // namespace
}  // namespace vantle
