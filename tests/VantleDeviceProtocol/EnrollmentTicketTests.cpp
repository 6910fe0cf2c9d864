/*
 * Checks one-time codes and the enrollment tickets built on them, from drawing the digits to
 * refusing a damaged ticket. The code tests script the random source and compare the lookup key
 * with one computed by the openssl tool. The ticket tests start from a valid ticket made by a
 * shared helper, alter a copy and look at the exact sentence thrown. Both halves meet in the
 * ticket id, which is the lookup key of the code salted with the creation day, so the fixed
 * creation time below decides the ids as well as the expiry arithmetic.
 */
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantleDeviceProtocol/OpenSSLCommand.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::runOpenSSL;

// Lies 9 h 15 min into its UTC day, so the salt's day is 2026-01-31, the same string the key test
// hands to the tool.
const BridgeDate created = *BridgeJSON::parseDate("2026-01-31T09:15:00Z");

// Computes the expected key outside the code under test. The label, the day and the cost numbers
// must equal the ones used by lookupKey, or the comparison fails for each code. With n 32768 and r
// 8, scrypt needs 128 * 32768 * 8 bytes, 32 MiB, well below the memory cap passed here.
std::string toolLookupKey(const std::string& code, const std::string& day) {
    const Bytes out =
        runOpenSSL({"kdf", "-keylen", "32", "-kdfopt", "pass:" + code, "-kdfopt", "salt:quillmark.one-time-code.lookup.v1:" + day,
                    "-kdfopt", "n:32768", "-kdfopt", "r:8", "-kdfopt", "p:1", "-kdfopt", "maxmem_bytes:1073741824", "SCRYPT"});
    std::string hex;
    // Without -binary the tool prints hex text with separators; keeping just the hex digits, in
    // lower case, turns 32 bytes into the 64 characters lookupKey returns. The casts matter
    // because the ctype functions take no negative char.
    for (char c : stringOf(out)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return hex;
}

TEST(OneTimeCode, CodesAreUniformDigitStrings) {
    std::set<char> firstDigits;
    for (int i = 0; i < 300; ++i) {
        const std::string code = OneTimeCode::generate(6);
        ASSERT_EQ(code.size(), 6u);
        ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
        firstDigits.insert(code.front());
    }
    // A given first digit is missing from 300 uniform draws with probability 0.9^300, about 2e-14,
    // so a chance failure here is not a practical concern.
    EXPECT_EQ(firstDigits.size(), 10u) << "leading zeros and every other first digit occur";
    for (int digits = 1; digits <= 9; ++digits) EXPECT_EQ(OneTimeCode::generate(digits).size(), static_cast<std::size_t>(digits));
    // Lengths run from 1 to 9: 10^9 still fits in one 32-bit draw, 10^10 does not.
    EXPECT_THROW((void)OneTimeCode::generate(0), std::invalid_argument);
    EXPECT_THROW((void)OneTimeCode::generate(10), std::invalid_argument);

    EXPECT_TRUE(OneTimeCode::matches("004211", "004211"));
    EXPECT_FALSE(OneTimeCode::matches("004211", "004212"));
    // Codes are compared as text, so a lost leading zero makes a different code even though the
    // number is the same.
    EXPECT_FALSE(OneTimeCode::matches("04211", "004211"));
    EXPECT_TRUE(OneTimeCode::matches("", ""));
}

// Draws at or above the last whole multiple of 10^digits below 2^32 would favour the low codes:
// they are thrown away and drawn again.
TEST(OneTimeCode, DrawsAboveTheLastWholeMultipleAreDrawnAgain) {
    // Builds a random source that hands out the listed values in turn and counts them in the
    // caller's variable, which must therefore outlive the returned lambda. A draw beyond the end
    // of the list makes at() throw, so a generator that rejects too much fails instead of looping.
    const auto scripted = [](std::vector<std::uint32_t> values, int& draws) {
        return [values = std::move(values), &draws](std::uint8_t* bytes, std::size_t count) {
            ASSERT_EQ(count, 4u);
            const std::uint32_t value = values.at(static_cast<std::size_t>(draws++));
            std::memcpy(bytes, &value, sizeof value);  // the machine's byte order
        };
    };
    struct Case {
        const char* situation;
        int digits;
        std::vector<std::uint32_t> values;
        std::string code;
        int draws;
    };
    // The limit is the largest multiple of 10^digits that fits: 4294967296 / 1000000 is 4294,
    // giving 4294000000 for six digits. A draw of 4293999999 is accepted and leaves 999999 as
    // remainder; 4294000000 is rejected. A small remainder such as 42 is padded to 000042.
    const std::vector<Case> cases = {
        {"the highest draw", 6, {0xFFFFFFFFu, 123456u}, "123456", 2},
        {"the limit itself, then just below it", 6, {4294000000u, 4293999999u}, "999999", 2},
        {"several rejections in a row", 6, {4294000000u, 4294500000u, 4294967295u, 42u}, "000042", 4},
        {"a first draw below the limit", 6, {4293999999u}, "999999", 1},
        {"one digit: the limit is 4294967290", 1, {4294967290u, 4294967289u}, "9", 2},
        {"nine digits: the limit is 4000000000", 9, {4000000000u, 3999999999u}, "999999999", 2},
    };
    for (const Case& c : cases) {
        // Starts from zero for each case, since it is both the index into the script and the count
        // compared below.
        int draws = 0;
        EXPECT_EQ(OneTimeCode::generate(c.digits, scripted(c.values, draws)), c.code) << c.situation;
        EXPECT_EQ(draws, c.draws) << c.situation;
    }
}

// The lookup key is a memory-hard derivation, so a ticket id does not give away its code, salted
// with the ticket's day, so one table of every code's key does not serve for ever. The known
// answers come from the openssl tool's own scrypt.
TEST(OneTimeCode, LookupKeyIsTheScryptOfTheCodeSaltedWithTheDay) {
    for (const std::string code : {"004211", "999999"}) {
        const std::string key = OneTimeCode::lookupKey(code, created);
        EXPECT_EQ(key, toolLookupKey(code, "2026-01-31")) << code;
        EXPECT_EQ(key.size(), 64u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Midnight opens the UTC day: 86399 seconds later is 23:59:59 of the same day, 86400 is the
    // next day, and one second earlier is the day before.
    const BridgeDate midnight = *BridgeJSON::parseDate("2026-01-31T00:00:00Z");
    const std::string sameDay = OneTimeCode::lookupKey("004211", midnight);
    EXPECT_EQ(OneTimeCode::lookupKey("004211", midnight + 86399s), sameDay);
    EXPECT_NE(OneTimeCode::lookupKey("004211", midnight + 86400s), sameDay);
    EXPECT_NE(OneTimeCode::lookupKey("004211", midnight - 1s), sameDay);
    // The day is the UTC day, whatever offset the date was written with.
    EXPECT_EQ(OneTimeCode::lookupKey("004211", *BridgeJSON::parseDate("2026-01-30T23:30:00-02:00")), sameDay);
    // The derivation takes the digits as written, so dropping the leading zeros gives another key.
    EXPECT_NE(OneTimeCode::lookupKey("004211", midnight), OneTimeCode::lookupKey("4211", midnight));
}

// A valid ticket living one day, with a fixed 16-byte nonce so that its commitment can be
// recomputed. No project is set, which leaves the fallback of resolvedProject to be seen.
EnrollmentTicket ticketFor(const std::string& code, const DeviceIdentity& owner) {
    EnrollmentTicket::Details details;
    details.groupId = "acme-ops";
    details.groupDisplayName = "Acme Ops";
    details.inviteeDisplayName = "Dana";
    details.inviteeRole = PartyRole::equal;
    details.creatorDisplayName = "Robin";
    return EnrollmentTicket::make(code, details, owner, Bytes(16, 0x33), created, 86400s);
}

TEST(EnrollmentTicket, AcceptsItsCodeUntilExpiry) {
    const DeviceIdentity owner;
    const DeviceIdentity invitee;
    const EnrollmentTicket ticket = ticketFor("004211", owner);
    EXPECT_NO_THROW(ticket.validate());
    EXPECT_EQ(ticket.id, OneTimeCode::lookupKey("004211", created));
    EXPECT_EQ(ticket.creatorPublicKey, owner.publicKey());
    EXPECT_EQ(ticket.expiresAt, created + 86400s);
    EXPECT_EQ(ticket.resolvedProject(), "acme ops");
    EXPECT_TRUE(ticket.accepts("004211", created + 10s));
    EXPECT_FALSE(ticket.accepts("004212", created + 10s));
    // Expiry is exclusive: at expiresAt itself the right code is already refused, one second
    // earlier the ticket is still live.
    EXPECT_FALSE(ticket.accepts("004211", ticket.expiresAt));
    EXPECT_TRUE(ticket.isExpired(ticket.expiresAt));
    EXPECT_FALSE(ticket.isExpired(ticket.expiresAt - 1s));
    // The nonce itself is not on the ticket, only its SHA-256; the words take it with the invitee's.
    const Bytes inviteeNonce(32, 0x44);
    // The expected nonce input is the inviter's 16 bytes followed by the invitee's 32. The buffer
    // is filled with the invitee's byte first and its head then overwritten, so swapping the two
    // nonces in the ticket code would change the words.
    Bytes both(48, 0x44);
    std::fill_n(both.begin(), 16, std::uint8_t{0x33});
    EXPECT_EQ(ticket.pairingNonceCommitment, Hex::encode(ByteView(Sha256::hash(Bytes(16, 0x33)).data(), 32)));
    EXPECT_EQ(ticket.shortAuthenticationString(invitee.publicKey(), Bytes(16, 0x33), inviteeNonce),
              ShortAuthenticationString::words(invitee.publicKey(), owner.publicKey(), both, 6));

    // An id in upper case passes the grammar but never matches a code: the comparison is exact.
    EnrollmentTicket upper = ticket;
    std::transform(upper.id.begin(), upper.id.end(), upper.id.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_NO_THROW(upper.validate());
    EXPECT_FALSE(upper.accepts("004211", created + 10s));
}

// Rows with two faults fix the order of the checks: the schema comes before the id, and the expiry
// before the nonce commitment. Moving a check changes which sentence the user sees.
TEST(EnrollmentTicket, RefusalsInTheirOrder) {
    const DeviceIdentity owner;
    const EnrollmentTicket valid = ticketFor("123456", owner);
    const struct {
        const char* situation;
        std::function<void(EnrollmentTicket&)> alter;
        const char* sentence;
    } rows[] = {
        {"another schema, all else broken too",
         [](EnrollmentTicket& t) {
             t.schemaVersion = "quillmark.enrollment-ticket.v2";
             t.id = "x";
         },
         "Unsupported enrollment ticket schema"},
        {"a 63-character id", [](EnrollmentTicket& t) { t.id.pop_back(); }, "The enrollment ticket id is invalid"},
        {"a non-hex id", [](EnrollmentTicket& t) { t.id[0] = 'g'; }, "The enrollment ticket id is invalid"},
        {"a group id with a space", [](EnrollmentTicket& t) { t.groupId = "acme ops"; }, "The enrollment ticket metadata is invalid"},
        {"a project with a slash", [](EnrollmentTicket& t) { t.project = "acme/ops"; }, "The enrollment ticket metadata is invalid"},
        {"a display name with a leading space", [](EnrollmentTicket& t) { t.groupDisplayName = " Acme"; },
         "The enrollment ticket metadata is invalid"},
        {"an empty invitee name", [](EnrollmentTicket& t) { t.inviteeDisplayName = ""; }, "The enrollment ticket metadata is invalid"},
        {"a role in the wrong case", [](EnrollmentTicket& t) { t.inviteeRole = "Equal"; }, "The enrollment ticket metadata is invalid"},
        {"expiry equal to creation, and no commitment",
         [](EnrollmentTicket& t) {
             // Expiry must be strictly later than creation. The commitment is cleared too, so the
             // expected sentence also shows which check runs first.
             t.expiresAt = t.createdAt;
             t.pairingNonceCommitment.clear();
         },
         "The enrollment ticket expiry is invalid"},
        {"no nonce commitment", [](EnrollmentTicket& t) { t.pairingNonceCommitment.clear(); },
         EnrollmentTicket::olderInviteSentence.data()},
        {"a commitment in upper case", [](EnrollmentTicket& t) { t.pairingNonceCommitment = Hex::encodeUpper(Bytes(32, 0xab)); },
         EnrollmentTicket::olderInviteSentence.data()},
        {"a commitment one digit short", [](EnrollmentTicket& t) { t.pairingNonceCommitment.pop_back(); },
         EnrollmentTicket::olderInviteSentence.data()},
    };
    for (const auto& row : rows) {
        // Each row alters its own copy, so faults do not pile up from one row to the next.
        EnrollmentTicket ticket = valid;
        row.alter(ticket);
        try {
            ticket.validate();
            ADD_FAILURE() << row.situation << " passed";
        } catch (const DeviceProtocolError& error) {
            EXPECT_EQ(error.kind(), DeviceProtocolError::Case::invalid) << row.situation;
            // Compares up to the terminating NUL, so the constant's data() has to point at
            // terminated text.
            EXPECT_STREQ(error.what(), row.sentence) << row.situation;
        }
    }
    EnrollmentTicket noCreatorName = valid;
    // Unlike the invitee's name, the creator's may be empty.
    noCreatorName.creatorDisplayName = "";
    EXPECT_NO_THROW(noCreatorName.validate());
}

TEST(EnrollmentTicket, JSONFormAndItsDefaults) {
    const DeviceIdentity owner;
    EnrollmentTicket ticket = ticketFor("123456", owner);
    // Fills the optional members so that the round trip below covers them as well.
    ticket.project = "acme";
    ticket.enrollmentPurpose = EnrollmentPurpose::reconnectDevice;
    ticket.profile = UseProfile::everything();
    const std::string text = BridgeJSON::encodeString(ticket.toJSON());
    EXPECT_NE(text.find("\"enrollmentPurpose\":\"reconnect-device\""), std::string::npos);
    EXPECT_NE(text.find("\"createdAt\":\"2026-01-31T09:15:00Z\""), std::string::npos);
    EXPECT_EQ(EnrollmentTicket::decode(BridgeJSON::decode(text)), ticket);

    // Missing members and a null profile both decode to defaults: the creator becomes "Owner", the
    // other three stay unset, and the result still validates.
    nlohmann::json older = nlohmann::json::parse(text);
    older.erase("creatorDisplayName");
    older.erase("enrollmentPurpose");
    older.erase("project");
    older["profile"] = nullptr;
    const EnrollmentTicket decoded = EnrollmentTicket::decode(older);
    EXPECT_EQ(decoded.creatorDisplayName, "Owner");
    EXPECT_FALSE(decoded.enrollmentPurpose);
    EXPECT_FALSE(decoded.project);
    EXPECT_FALSE(decoded.profile);
    EXPECT_NO_THROW(decoded.validate());

    nlohmann::json unknownPurpose = nlohmann::json::parse(text);
    unknownPurpose["enrollmentPurpose"] = "join";
    // An unknown purpose fails while decoding, with a different exception type from the one
    // validate throws.
    EXPECT_THROW(EnrollmentTicket::decode(unknownPurpose), DocumentError);
    // The closing quote is part of the search text; without it the pairingNonceCommitment member
    // would match.
    EXPECT_EQ(text.find("\"pairingNonce\""), std::string::npos) << "the nonce itself never leaves the inviter with the ticket";
    EXPECT_NE(text.find("\"pairingNonceCommitment\":\"" + ticket.pairingNonceCommitment + "\""), std::string::npos);

    // A ticket of a version that sent its nonce in the clear reads, and is then refused.
    nlohmann::json inTheClear = nlohmann::json::parse(text);
    inTheClear.erase("pairingNonceCommitment");
    inTheClear["pairingNonce"] = "MzMzMzMzMzMzMzMzMzMzMw==";
    // Decoding has to tolerate the missing commitment, because only validate can answer with the
    // sentence about older invites.
    const EnrollmentTicket clear = EnrollmentTicket::decode(inTheClear);
    try {
        clear.validate();
        ADD_FAILURE() << "a ticket without its commitment passed";
    } catch (const DeviceProtocolError& error) {
        EXPECT_EQ(error.message(), EnrollmentTicket::olderInviteSentence);
    }
}

}  // namespace
}  // namespace vantle
