/*
 * Pins how a use profile is built, written, parsed and stored. Token lists, JSON arrays and the
 * stored setting spell a profile in the same capability tokens, so the token test comes first and
 * the profile and store tests build on it. Constructor, token list and JSON decoding add grant
 * access by themselves. Inside a list an unknown token is dropped, while a value of the wrong
 * shape throws from JSON decoding and counts as no profile in the store.
 */
#include "Vantle/UseProfile/UseProfileStore.h"
#include "VantleDocuments/UseProfile.h"
#include "support/DiagnosticsFixtures.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using testing::TemporaryHome;
using testing::writeText;
using Set = std::set<UseCapability>;

const Set grantOnly{UseCapability::grantAccess};
const Set all{UseCapability::grantAccess, UseCapability::credentials, UseCapability::fileEncryption};

TEST(UseCapability, TokensAreExactAndInDeclarationOrder) {
    std::vector<std::string> tokens;
    for (auto capability : allUseCapabilities) tokens.emplace_back(rawValue(capability));
    EXPECT_EQ(tokens, (std::vector<std::string>{"grant-access", "credentials", "file-encryption"}));
    for (auto capability : allUseCapabilities) EXPECT_EQ(fromRawValue<UseCapability>(rawValue(capability)), capability);
    // Matching is exact: a capital letter, a space on either side, an empty text or an underscore
    // for the hyphen gives no capability.
    for (const char* text : {"Credentials", " credentials", "credentials ", "", "file_encryption"})
        EXPECT_FALSE(fromRawValue<UseCapability>(text)) << text;
    EXPECT_EQ(decodeUseCapability(nlohmann::json("credentials")), UseCapability::credentials);
    // Decoding one capability is strict. An unknown token throws just as a number does, whereas
    // the same unknown string inside a profile's list is skipped.
    EXPECT_THROW(decodeUseCapability(nlohmann::json("everything")), DocumentError);
    EXPECT_THROW(decodeUseCapability(nlohmann::json(1)), DocumentError);
}

TEST(UseProfile, EveryWayOfMakingAProfileAddsGrantAccess) {
    EXPECT_EQ(UseProfile(Set{}), UseProfile::assistOnly());
    EXPECT_EQ(UseProfile::assistOnly().capabilities, grantOnly);
    EXPECT_EQ(UseProfile::everything().capabilities, all);

    struct Row {
        const char* tokenList;
        Set expected;
    };
    // The third list splits into four entries: the empty and the unknown one are dropped and the
    // repeated credentials collapses in the set. Entries are not trimmed, so " credentials" counts
    // as unknown and leaves grant access alone.
    const Row rows[] = {
        {"", grantOnly},
        {",,,", grantOnly},
        {"credentials,,unknown,credentials", {UseCapability::grantAccess, UseCapability::credentials}},
        {" credentials", grantOnly},
        {"credentials,grant-access", {UseCapability::grantAccess, UseCapability::credentials}},
        {"file-encryption,credentials", all},
    };
    for (const auto& row : rows) EXPECT_EQ(UseProfile::fromTokenList(row.tokenList).capabilities, row.expected) << row.tokenList;
    EXPECT_EQ(UseProfile::fromTokenList("credentials,grant-access"), UseProfile(Set{UseCapability::credentials}));
    EXPECT_EQ(UseProfile::fromTokenList("").tokenList(), "grant-access");
    EXPECT_EQ(UseProfile::everything().tokenList(), "grant-access,credentials,file-encryption");
}

TEST(UseProfile, FlagsFollowTheCapabilities) {
    EXPECT_FALSE(UseProfile::assistOnly().showsSecrets());
    EXPECT_FALSE(UseProfile::assistOnly().showsRecovery());
    EXPECT_TRUE(UseProfile::everything().showsSecrets());
    EXPECT_TRUE(UseProfile::everything().showsRecovery());
    // File encryption by itself separates the two flags, which the profiles above switch together.
    UseProfile encryption(Set{UseCapability::fileEncryption});
    EXPECT_FALSE(encryption.showsSecrets());
    EXPECT_TRUE(encryption.showsRecovery());
}

TEST(UseProfile, JSONFormIsOneArrayOfTokensInOrder) {
    auto encode = [](const UseProfile& profile) { return BridgeJSON::encodeString(profile.json()); };
    EXPECT_EQ(encode(UseProfile::decode(nlohmann::json::array())), "[\"grant-access\"]");
    EXPECT_EQ(encode(UseProfile::decode(nlohmann::json::parse(R"(["file-encryption","unknown","credentials"])"))),
              "[\"grant-access\",\"credentials\",\"file-encryption\"]");
    EXPECT_THROW(UseProfile::decode(nlohmann::json("credentials")), DocumentError);
    // One entry that is not a string fails the whole list, although credentials beside it is
    // valid.
    EXPECT_THROW(UseProfile::decode(nlohmann::json::parse(R"(["credentials",1])")), DocumentError);

    UseProfile emptied = UseProfile::assistOnly();
    // The field is open to change, so clearing it bypasses the addition made at construction.
    // Encoding writes what the set holds, here [], and decoding adds grant access again, so this
    // profile does not survive a round trip unchanged.
    emptied.capabilities.clear();
    EXPECT_EQ(encode(emptied), "[]");
    EXPECT_FALSE(emptied.showsSecrets());
    EXPECT_FALSE(emptied.showsRecovery());
    EXPECT_EQ(UseProfile::decode(nlohmann::json::parse(encode(emptied))), UseProfile::assistOnly());
}

TEST(UseProfileStore, StoredListsAreReadLenientlyAndOtherValuesAreNotAProfile) {
    TemporaryHome home;
    auto defaults = UserDefaults::standard();
    EXPECT_FALSE(UseProfileStore::stored(defaults)) << "nothing stored";

    struct Row {
        const char* name;
        const char* document;
        // No value means that no profile is stored, which differs from the empty list: that one is
        // a profile with grant access.
        std::optional<Set> expected;
    };
    const Row rows[] = {
        {"credentials and an unknown token", R"({"vt.useProfile":["credentials","teleport"]})",
         Set{UseCapability::grantAccess, UseCapability::credentials}},
        {"empty list", R"({"vt.useProfile":[]})", grantOnly},
        {"single string", R"({"vt.useProfile":"credentials"})", std::nullopt},
        {"list with a number", R"({"vt.useProfile":["credentials",2]})", std::nullopt},
        {"damaged file", R"({"vt.useProfile":)", std::nullopt},
    };
    for (const auto& row : rows) {
        // The text is written straight to the file behind the same defaults object, so each read
        // has to pick up the new content.
        writeText(defaults.file(), row.document);
        auto stored = UseProfileStore::stored(defaults);
        ASSERT_EQ(stored.has_value(), row.expected.has_value()) << row.name;
        if (stored) {
            EXPECT_EQ(stored->capabilities, *row.expected) << row.name;
        }
    }
}

TEST(UseProfileStore, SaveWritesTheTokensInCaseOrder) {
    TemporaryHome home;
    auto defaults = UserDefaults::standard();
    // Given without grant access and in reverse order; the saved list must still hold three tokens
    // in declaration order.
    UseProfile profile(Set{UseCapability::fileEncryption, UseCapability::credentials});
    UseProfileStore::save(profile, defaults);
    EXPECT_EQ(defaults.stringList("vt.useProfile"), (std::vector<std::string>{"grant-access", "credentials", "file-encryption"}));
    EXPECT_EQ(UseProfileStore::stored(defaults), profile);
}

}  // namespace
}  // namespace vantle
