/*
 * Pins the rules of three recovery value types: the sentence of each listed error case, the checks
 * on a prepared enrollment, and the JSON form of an enrollment receipt. The prepared-enrollment
 * test starts from one good set of arguments and spoils one thing per row, so a row that stops
 * refusing points at the check that was lost. Refusals go through a helper that turns the engine's
 * error into its case and reports a different standard exception as a test failure. The tests work
 * in memory and share nothing but a constant transaction id.
 */
#include "VantleRecoveryCore/PersonalRecoveryEnrollmentReceipt.h"
#include "VantleRecoveryCore/PersonalRecoveryError.h"
#include "VantleRecoveryCore/PersonalRecoveryPreparedEnrollment.h"
#include "VantleRecoveryCore/PersonalRecoveryRestoreAssurance.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using DocumentCase = PersonalRecoveryError::Case;

// The well-formed id has 36 bytes: the prefix "txn_" and 32 lower-case hex digits. The malformed
// ids below are cut or extended from it.
const std::string transactionId = "txn_0123456789abcdef0123456789abcdef";

// An empty result means that the call returned normally or threw another standard exception. In
// the second case the test has already been marked as failed, so the two are not confused.
std::optional<DocumentCase> refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const PersonalRecoveryError& error) {
        return error.kind();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not the engine's own error: " << error.what();
    }
    return std::nullopt;
}

TEST(PersonalRecoveryErrorTests, EveryCaseSaysItsSentenceWithoutAFullStop) {
    const std::vector<std::pair<DocumentCase, std::string>> rows = {
        {DocumentCase::invalidEntropy, "The recovery entropy source returned invalid bytes"},
        {DocumentCase::phraseAlreadyDisplayed, "The recovery phrase was already displayed"},
        {DocumentCase::replicationRequired, "Both independent recovery replicas must authenticate before phrase display"},
        {DocumentCase::writeDownMismatch, "The written recovery phrase did not match"},
        {DocumentCase::writeDownAlreadyConfirmed, "Recovery write-down was already confirmed"},
        {DocumentCase::emptyRestore, "The authenticated recovery snapshot contains no restorable values"},
        {DocumentCase::invalidAssuranceTimestamp, "The recovery assurance timestamp is invalid"},
        {DocumentCase::invalidPreparedEnrollment, "The prepared personal-recovery transaction is invalid"},
    };
    for (const auto& [c, sentence] : rows) {
        EXPECT_EQ(std::string(PersonalRecoveryError(c).what()), sentence);
        // Two separately built errors must be equal, so the comparison goes by case and not by
        // object.
        EXPECT_EQ(PersonalRecoveryError(c), PersonalRecoveryError(c));
    }
    EXPECT_FALSE(PersonalRecoveryError(DocumentCase::emptyRestore) == PersonalRecoveryError(DocumentCase::invalidEntropy));
}

TEST(PersonalRecoveryPreparedEnrollmentTests, EveryCheckRefusesWithTheEnginesOwnErrorAndNeverTheVaultFormats) {
    const RecoveryVaultFirstGenerationSecrets secrets = RecoveryVaultFixture::firstSecrets();
    const RecoveryVaultFirstGeneration first = RecoveryVaultFixture::buildFirst(secrets);
    const std::int64_t count = static_cast<std::int64_t>(RecoveryVaultFixture::sampleInventory().size());
    // Each construction gets a clone of its own, which leaves the root in `secrets` usable for the
    // rows that follow.
    const auto root = [&] { return secrets.prr.clone(); };

    EXPECT_NO_THROW(PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt, count, root(), first.package));

    SecretBytes flipped = root();
    // One changed bit keeps the length at 32 bytes, so a length check cannot catch it. The root
    // has to be tried against the package.
    flipped[0] ^= 0x01;
    // Starts as a copy of the good package and swaps in the next generation's manifest alone. The
    // parts then come from two generations although each was properly built.
    RecoveryVaultGenerationPackage otherGeneration = first.package;
    otherGeneration.manifest =
        RecoveryVaultBuilder::nextGeneration(first.package, secrets.uvr.exposedView(), RecoveryVaultFixture::createdAt + 1,
                                             RecoveryVaultFixture::writerKeyId, RecoveryVaultFixture::nextSecrets(9))
            .package.manifest;
    struct Row {
        const char* situation;
        // Construction is deferred into a function so that its exception is thrown inside
        // `refusalOf` and not while the table is being filled.
        std::function<void()> build;
    };
    const std::vector<Row> rows = {
        {"upper-case hex digits",
         [&] {
             PersonalRecoveryPreparedEnrollment("txn_0123456789ABCDEF0123456789ABCDEF", RecoveryVaultFixture::createdAt, count, root(),
                                                first.package);
         }},
        {"35 bytes",
         [&] {
             // The cut leaves the prefix and 31 digits, 4 + 31 = 35 bytes.
             PersonalRecoveryPreparedEnrollment(transactionId.substr(0, 35), RecoveryVaultFixture::createdAt, count, root(), first.package);
         }},
        {"37 bytes",
         [&] { PersonalRecoveryPreparedEnrollment(transactionId + "0", RecoveryVaultFixture::createdAt, count, root(), first.package); }},
        {"the prefix tx_",
         [&] {
             // "tx_0" is as long as "txn_", so the id still has 4 + 32 = 36 bytes and the prefix
             // is its one defect.
             PersonalRecoveryPreparedEnrollment("tx_0" + transactionId.substr(4), RecoveryVaultFixture::createdAt, count, root(),
                                                first.package);
         }},
        {"created at 0", [&] { PersonalRecoveryPreparedEnrollment(transactionId, 0, count, root(), first.package); }},
        {"another creation time",
         [&] { PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt + 1, count, root(), first.package); }},
        {"another inventory count",
         [&] { PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt, count - 1, root(), first.package); }},
        {"a negative inventory count",
         [&] { PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt, -1, root(), first.package); }},
        {"a root of 31 bytes",
         [&] {
             PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt, count, SecretBytes(ByteView(Bytes(31, 1))),
                                                first.package);
         }},
        {"a root one bit off",
         [&] {
             PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt, count, flipped.clone(), first.package);
         }},
        {"a manifest of another generation",
         [&] { PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt, count, root(), otherGeneration); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        // A row that is wrongly accepted gives an empty optional, which also differs from the
        // expected case.
        EXPECT_EQ(refusalOf(row.build), DocumentCase::invalidPreparedEnrollment);
    }

    // An empty inventory passes when the manifest's inventory is empty too.
    const RecoveryVaultFirstGeneration empty = RecoveryVaultFixture::buildFirst(secrets, {});
    // The count is 0 here because it must match the manifest; the same 0 would be refused for the
    // sample inventory.
    EXPECT_NO_THROW(PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt, 0, root(), empty.package));

    PersonalRecoveryPreparedEnrollment prepared(transactionId, RecoveryVaultFixture::createdAt, count, root(), first.package);
    PersonalRecoveryPreparedEnrollment copy = prepared.clone();
    EXPECT_EQ(copy, prepared);
    // The copy is taken before the scrub, so the checks below can show that the two objects do not
    // share the root's bytes.
    prepared.scrub();
    EXPECT_TRUE(prepared.personalRecoveryRoot().empty());
    EXPECT_EQ(refusalOf([&] { prepared.validate(); }), DocumentCase::invalidPreparedEnrollment);
    EXPECT_NO_THROW(copy.validate()) << "a scrub reaches only its own copy";
    EXPECT_FALSE(copy == prepared);
}

TEST(PersonalRecoveryReceiptTests, DecodingNeedsEveryKeyIgnoresOthersAndDoesNotCompareTheLabel) {
    PersonalRecoveryEnrollmentReceipt receipt;
    receipt.vaultId = RecoveryVaultFixture::vaultId;
    receipt.generation = 1;
    receipt.manifestDigest = "sha256:" + std::string(64, 'a');
    receipt.inventoryCount = 0;
    receipt.createdAt = 1;
    receipt.writeDownConfirmed = true;
    receipt.replicaDomainIds = {"hmac-sha256:" + std::string(64, 'b')};
    receipt.replicaDomainKinds = {"volume"};
    receipt.replicationCurrent = true;
    receipt.proves = "proof";
    // Encoding to text and parsing it again makes the decoder face what a stored receipt would
    // hold, not the object that `toJSON` returned.
    const nlohmann::json json = nlohmann::json::parse(BridgeJSON::encodeString(receipt.toJSON()));
    EXPECT_EQ(PersonalRecoveryEnrollmentReceipt::decode(json), receipt);

    nlohmann::json extra = json;
    extra["later"] = 7;
    // An unknown key and a foreign schema label together still decode. The vault id is compared to
    // show that the known fields were read.
    extra["schemaVersion"] = "vantle.personal-recovery-enrollment-receipt.v9";
    EXPECT_EQ(PersonalRecoveryEnrollmentReceipt::decode(extra).vaultId, receipt.vaultId);
    for (const char* key : {"proves", "replicaDomainKinds", "createdAt"}) {
        // Starts again from the full document, so exactly one key is absent in each pass.
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_ANY_THROW(PersonalRecoveryEnrollmentReceipt::decode(missing)) << key;
    }
    nlohmann::json wrongType = json;
    // The text "1" is not converted to the number 1; a wrong type is refused like a missing key.
    wrongType["generation"] = "1";
    EXPECT_ANY_THROW(PersonalRecoveryEnrollmentReceipt::decode(wrongType));

    EXPECT_EQ(PersonalRecoveryRestoreAssurance::latestAssuredAt, 253402300799);
}

}  // namespace
}  // namespace vantle
