/*
 * Pins how a purpose key is derived from 32 bytes of root key material and a label made of domain
 * kind, identifier, purpose and epoch. PurposeKeyLabel checks its fields on construction and
 * renders them as one info text, which separates the keys that PurposeKeyCrypto derives from the
 * same root. The tests fix the field rules, the order in which they are checked, the error
 * sentences, one known key and the short check code of a key id.
 */
#include "VantleRecoveryProtocol/PurposeKey.h"

#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

using namespace vantle;
using DomainKind = PhraseRootDomain::Kind;

namespace {

// Gives nullopt when the label is accepted, so valid and refused rows can share one comparison.
// Only PurposeKeyError is translated; another exception type would escape and fail the test.
std::optional<PurposeKeyError::Case> labelErrorOf(DomainKind kind, const std::string& identifier, const std::string& purpose,
                                                  std::int64_t epoch) {
    try {
        PurposeKeyLabel(kind, identifier, purpose, epoch);
    } catch (const PurposeKeyError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Bytes 0x00 to 0x1f, all different, so a derivation that reordered or dropped root bytes would
// miss the known key below.
Bytes sequentialRoot() {
    Bytes root;
    for (int i = 0; i < 32; ++i) root.push_back(static_cast<std::uint8_t>(i));
    return root;
}

}  // namespace

TEST(PurposeKeyProfile, PurposeRule) {
    // Lengths 3 and 32 are both inside the range; the digits, hyphen and letters a to u add up to
    // exactly 32. Hyphens may stand anywhere, even alone.
    const std::vector<std::string> accepted = {"abc", "a-1", "---", std::string(32, 'z'), "0123456789-abcdefghijklmnopqrstu", "-ab", "ab-"};
    // The accented letter and the non-ASCII digit are written as UTF-8 bytes. Both strings are
    // within 3 to 32 bytes, so they are refused for their content and not their length.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"ab", "two characters"}, {std::string(33, 'a'), "33 characters"}, {"Abc", "upper-case letter"},      {"ab_c", "underscore"},
        {"ab c", "space"},        {"caf\xc3\xa9", "accented letter"},      {"ab\xd9\xa3", "non-ASCII digit"}, {"", "empty"},
        {"ab|c", "separator"},
    };
    for (const std::string& purpose : accepted) EXPECT_TRUE(PurposeKeyProfile::validatePurpose(purpose)) << purpose;
    for (const auto& [purpose, situation] : refused) EXPECT_FALSE(PurposeKeyProfile::validatePurpose(purpose)) << situation;
}

TEST(PurposeKeyLabel, ChecksPurposeThenEpochThenIdentifier) {
    using Case = PurposeKeyError::Case;
    struct Row {
        std::string situation;
        std::string identifier;
        std::string purpose;
        std::int64_t epoch;
        std::optional<Case> expected;
    };
    // The last three rows each hold two faults, and the expected case shows which check runs
    // first. With purpose "x" and epoch 0 the purpose is reported; with epoch 0 and identifier
    // "a|b" the epoch is.
    const std::vector<Row> rows = {
        {"valid", "personal", "signing", 1, std::nullopt},
        {"large epoch", "personal", "signing", INT64_MAX, std::nullopt},
        {"epoch 0", "personal", "signing", 0, Case::invalidEpoch},
        {"epoch -1", "personal", "signing", -1, Case::invalidEpoch},
        {"empty identifier", "", "signing", 1, Case::invalidDomainIdentifier},
        {"identifier with separator", "a|b", "signing", 1, Case::invalidDomainIdentifier},
        {"bad purpose beats bad identifier", "", "No", 1, Case::invalidPurpose},
        {"bad purpose beats bad epoch", "personal", "x", 0, Case::invalidPurpose},
        {"bad epoch beats bad identifier", "a|b", "signing", 0, Case::invalidEpoch},
    };
    for (const Row& row : rows)
        EXPECT_EQ(labelErrorOf(DomainKind::personal, row.identifier, row.purpose, row.epoch), row.expected) << row.situation;

    EXPECT_EQ(
        std::string(PurposeKeyError(Case::invalidPurpose).what()),
        "A purpose is 3\u201332 characters of lowercase letters, digits, and hyphens. It is a protocol identifier, not a description.");
    EXPECT_STREQ(PurposeKeyError(Case::invalidEpoch).what(),
                 "An epoch is an integer of 1 or greater. There is no default: a key derived without one cannot be rotated without "
                 "rotating the phrase.");
    EXPECT_STREQ(PurposeKeyError(Case::invalidKeyMaterial).what(), "A purpose key requires exactly 32 bytes of root key material");
    EXPECT_STREQ(PurposeKeyError(Case::invalidDomainIdentifier).what(), "That domain identifier cannot appear in a derivation label");
}

TEST(PurposeKeyLabel, InfoText) {
    // Neither identifier nor purpose may contain the bar, so two different labels cannot join into
    // the same info text.
    EXPECT_EQ(PurposeKeyLabel(DomainKind::personal, "personal", "p-1", 1).info(), "personal|personal|p-1|v1|epoch=1");
    const PurposeKeyLabel project(DomainKind::project, "acme.web", "deploy", 12);
    EXPECT_EQ(project.domainKind(), "project");
    EXPECT_EQ(project.info(), "project|acme.web|deploy|v1|epoch=12");
}

TEST(PurposeKeyCrypto, DerivesHKDFOfTheRootUnderTheLabel) {
    const Bytes root = sequentialRoot();
    const SecretBytes key = PurposeKeyCrypto::derive(root, PurposeKeyLabel(DomainKind::personal, "personal", "signing", 1));
    // A fixed result for a fixed root and label. Any change to the info text or the derivation
    // shows up here, and would also change keys that users derive from existing roots.
    EXPECT_EQ(Hex::encode(key.exposedView()), "6ed1798bfe270d2b4ff76cf938909b433cbfce67b15f5ffb869aed57a4799855");

    // Equal labels derive equal keys; a change to any one field gives an unrelated key.
    const std::vector<PurposeKeyLabel> labels = {
        PurposeKeyLabel(DomainKind::personal, "personal", "signing", 1),  PurposeKeyLabel(DomainKind::project, "personal", "signing", 1),
        PurposeKeyLabel(DomainKind::personal, "personal2", "signing", 1), PurposeKeyLabel(DomainKind::personal, "personal", "signinh", 1),
        PurposeKeyLabel(DomainKind::personal, "personal", "signing", 2),
    };
    std::set<std::string> infos;
    std::set<std::string> keys;
    for (const PurposeKeyLabel& label : labels) {
        infos.insert(label.info());
        keys.insert(Hex::encode(PurposeKeyCrypto::derive(root, label).exposedView()));
    }
    EXPECT_EQ(infos.size(), labels.size());
    EXPECT_EQ(keys.size(), labels.size());
    EXPECT_EQ(labels[0], PurposeKeyLabel(DomainKind::personal, "personal", "signing", 1));
    EXPECT_NE(labels[0], labels[4]);
    // Needs hashing and equality to agree on all the fields; an equality that skipped one would
    // merge two labels and shrink the set.
    const std::unordered_set<PurposeKeyLabel> set(labels.begin(), labels.end());
    EXPECT_EQ(set.size(), labels.size());
    EXPECT_TRUE(PurposeKeyCrypto::derive(root, labels[0]).equals(key));
}

TEST(PurposeKeyCrypto, RefusesRootsThatAreNot32Bytes) {
    const PurposeKeyLabel label(DomainKind::personal, "personal", "signing", 1);
    // HKDF itself takes input of any length, so the exact size must be enforced before deriving.
    // The 64-byte case shows that longer material is refused, not cut down.
    for (std::size_t length : {0u, 31u, 33u, 64u}) {
        try {
            PurposeKeyCrypto::derive(Bytes(length, 1), label);
            ADD_FAILURE() << length;
        } catch (const PurposeKeyError& error) {
            EXPECT_EQ(error.kind(), PurposeKeyError::Case::invalidKeyMaterial) << length;
        }
    }
}

TEST(PurposeKeyCrypto, CheckCode) {
    const std::string keyId = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(PurposeKeyCrypto::checkCode(keyId), "518E-7CEA");

    std::string upper = keyId;
    // Starts at 7 to leave the "sha256:" prefix in lower case, so the digits' case is the only
    // fault. The cast to unsigned char is needed because toupper is undefined for negative values.
    for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    // The valid id has 71 characters, 7 of prefix and 64 of digits. These variants have the wrong
    // case, no prefix, 70 characters, 72 characters and none, and each gives nullopt instead of an
    // exception.
    for (const std::string& bad : {upper, keyId.substr(7), keyId.substr(0, 70), keyId + "0", std::string()}) {
        EXPECT_EQ(PurposeKeyCrypto::checkCode(bad), std::nullopt) << bad;
    }
}
