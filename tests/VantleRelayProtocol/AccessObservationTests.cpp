// Access observations: the ledger's refusals as one table of feeds, the shape rules, and known
// answers for the observation id and the signature computed by the openssl tool.

#include "VantleDeviceProtocol/OpenSSLCommand.h"
#include "VantleDocuments/StrictJSONError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantleRelayProtocol/AccessObservation.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <variant>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Event = AccessObservationEvent;
using ErrorCase = AccessObservationError::Case;
using ResultCase = AccessObservationResult::Case;

// The base time, in seconds, for almost every observation and feed here. Expected answers depend
// on offsets from it, such as 60 before or 600 after, so the value can change but the offsets
// cannot.
constexpr std::int64_t observedAt = 1'800'000'000;
const std::string groupId = "grp_family";
const std::string requestId = "areq_7f0c2a1e";
const std::string instanceA = "appinst_" + std::string(32, 'a');
const std::string instanceB = "appinst_" + std::string(32, 'b');

// Edits only the first match. A needle that is not found records a failure naming it and leaves
// the text as it was, so a row whose edit no longer applies shows up here as well as in the
// ledger's answer.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The first character of the signature changed, which keeps it canonical base64url of 64 bytes.
std::string withChangedSignature(std::string document) {
    // 13 is the length of the searched text, from the quote before signature to the quote that
    // opens its value, so the index lands on the first character of the value.
    const auto at = document.find(R"("signature":")") + 13;
    // The first character carries six full bits of the first byte. The last one would not do: 64
    // bytes take 86 characters, and the final character has four spare bits that must stay zero.
    document[at] = document[at] == 'A' ? 'B' : 'A';
    return document;
}

// The observer signs, while the requester lends only its key id. GoogleTest builds a new fixture
// for each test, so nothing carries over from one test to the next.
class AccessObservationTest : public ::testing::Test {
protected:
    DeviceIdentity observer;
    DeviceIdentity requester;
    const std::string requestBytes = R"({"id":"areq_7f0c2a1e","reason":"help"})";
    // Initialised from requestBytes, so it must stay declared after it. The bytes must also remain
    // a canonical JSON object, because requestDigest throws on anything else.
    std::string digest = AccessObservation::requestDigest(viewOf(requestBytes));

    // A fixed nonce makes observations built from equal arguments share one observation id. Bytes
    // of 7 encode to text starting BwcH, which the table's last row searches for, so a new default
    // fill needs a new needle there.
    Bytes nonce(std::uint8_t fill = 7) const { return Bytes(32, fill); }

    AccessObservation observe(Event event, std::int64_t at = observedAt, const std::string& instance = instanceA,
                              const std::string& version = "1.2.3") const {
        return AccessObservation::build(event, groupId, requestId, digest, requester.publicKey().keyID(), observer.publicKey().keyID(),
                                        observer, instance, version, at, nonce());
    }
    // Signs anew on each call. Keep the result in a variable when a test needs identical bytes
    // twice, because two calls with equal arguments agree on the id but not on the signature.
    std::string bytes(Event event, std::int64_t at = observedAt, const std::string& instance = instanceA,
                      const std::string& version = "1.2.3") const {
        return stringOf(observe(event, at, instance, version).canonicalData());
    }
    // Expects the same group, request, digest and key ids that observe() writes, so a document
    // from observe() is within scope by default. Each call returns a new ledger with no accepted
    // history.
    AccessObservationLedger ledger(std::string_view minimum = "1.0.0") const {
        return {groupId, requestId, digest, requester.publicKey().keyID(), observer.publicKey().keyID(), observer.publicKey(), minimum};
    }
};

// One feed: the document and the time it is received, and what the ledger answers.
struct Feed {
    std::string document;
    std::int64_t now;
    // Holds either a returned result, the ledger's own error case or a strict JSON error case. The
    // last two are separate enum types, so the variant also records which layer refused the
    // document.
    std::variant<AccessObservationResult, ErrorCase, StrictJSONError::Case> expected;
};

// Outcomes are compared as text, so a failing row prints readable sentences. Two cases can be told
// apart only while their sentences differ.
std::string describe(const std::variant<AccessObservationResult, ErrorCase, StrictJSONError::Case>& outcome) {
    if (auto* result = std::get_if<AccessObservationResult>(&outcome)) {
        return std::string(result->kind == ResultCase::accepted ? "accepted " : "duplicate ") + std::string(rawValue(result->event));
    }
    if (auto* error = std::get_if<ErrorCase>(&outcome)) return std::string(AccessObservationError::sentence(*error));
    return std::string(StrictJSONError::sentence(std::get<StrictJSONError::Case>(outcome)));
}

TEST_F(AccessObservationTest, LedgerAnswersEachFeedInTurn) {
    const AccessObservationResult fetched{ResultCase::accepted, Event::requestFetched};
    const AccessObservationResult presented{ResultCase::accepted, Event::appPresentationEvent};
    const AccessObservationResult replayedFetch{ResultCase::duplicate, Event::requestFetched};
    const std::string fetch = bytes(Event::requestFetched);
    const std::string fetchResigned = bytes(Event::requestFetched);  // same id, another ECDSA signature
    const std::string presentation = bytes(Event::appPresentationEvent);
    // The end of the validity window, which is itself outside it: the rows expect acceptance at
    // 599 seconds after observedAt and expiry at 600.
    const std::int64_t expiresAt = observedAt + 600;
    // Shared by two rows that differ only in the ledger's minimum. Against 0.10.0 it must be
    // refused, since 9 is less than 10 as a number although "0.9.9" sorts after "0.10.0" as text.
    const std::string old = bytes(Event::requestFetched, observedAt, instanceA, "0.9.9");

    struct Row {
        std::string name;
        std::string minimum;
        std::vector<Feed> feeds;
    };
    // Feeds within a row run in order against one ledger, so later answers depend on earlier ones.
    // Each edited document is meant to break one rule. The added key "zzz" goes before the only
    // closing brace and sorts last, so the key count is wrong but not the order. Changing the
    // nonce from BwcH to CAcH turns its first byte from 7 to 8; the id is a digest that covers the
    // nonce and no longer fits, hence invalidDocument and not invalidSignature.
    const std::vector<Row> rows{
        {"60 s early is accepted", "1.0.0", {{fetch, observedAt - 60, fetched}}},
        {"61 s early is too far in the future", "1.0.0", {{fetch, observedAt - 61, ErrorCase::futureDated}}},
        {"one second before expiry is accepted", "1.0.0", {{fetch, expiresAt - 1, fetched}}},
        {"at expiresAt it has expired", "1.0.0", {{fetch, expiresAt, ErrorCase::expired}}},
        {"the same bytes twice", "1.0.0", {{fetch, observedAt, fetched}, {fetch, observedAt, replayedFetch}}},
        {"re-signed bytes reuse the id",
         "1.0.0",
         {{fetch, observedAt, fetched}, {fetchResigned, observedAt, ErrorCase::conflictingDuplicate}}},
        {"presentation before fetch, then both in order",
         "1.0.0",
         {{presentation, observedAt, ErrorCase::outOfOrder},
          {fetch, observedAt, fetched},
          {presentation, observedAt, presented},
          {fetch, observedAt, replayedFetch}}},
        {"another app instance after the first",
         "1.0.0",
         {{fetch, observedAt, fetched}, {bytes(Event::requestFetched, observedAt, instanceB), observedAt, ErrorCase::scopeMismatch}}},
        {"the second fetch is out of order",
         "1.0.0",
         {{fetch, observedAt, fetched}, {bytes(Event::requestFetched, observedAt + 1), observedAt, ErrorCase::outOfOrder}}},
        {"0.9.9 under a minimum of 0.10.0", "0.10.0", {{old, observedAt, ErrorCase::appVersionDowngrade}}},
        {"0.9.9 under a minimum of 0.9.9", "0.9.9", {{old, observedAt, fetched}}},
        {"a 19th key", "1.0.0", {{replaceOnce(fetch, "}", R"(,"zzz":1})"), observedAt, ErrorCase::invalidDocument}}},
        {"a missing key", "1.0.0", {{replaceOnce(fetch, R"("appVersion":"1.2.3",)", ""), observedAt, ErrorCase::invalidDocument}}},
        {"upper-case hex in a key id",
         "1.0.0",
         {{replaceOnce(fetch, requester.publicKey().keyID(), "devkey_" + Hex::encodeUpper(Bytes(16, 0xab))), observedAt,
           ErrorCase::invalidDocument}}},
        {"keys out of order",
         "1.0.0",
         {{replaceOnce(fetch, R"({"appInstanceId":")" + instanceA + R"(","appVersion":"1.2.3")",
                       R"({"appVersion":"1.2.3","appInstanceId":")" + instanceA + "\""),
           observedAt, StrictJSONError::Case::notCanonical}}},
        {"a changed signature", "1.0.0", {{withChangedSignature(fetch), observedAt, ErrorCase::invalidSignature}}},
        {"a changed byte under the signature",
         "1.0.0",
         {{replaceOnce(fetch, R"("nonce":"BwcH)", R"("nonce":"CAcH)"), observedAt, ErrorCase::invalidDocument}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created inside the loop, so no row sees the instance or events another row had accepted.
        AccessObservationLedger guard = ledger(row.minimum);
        for (const Feed& feed : row.feeds) {
            std::variant<AccessObservationResult, ErrorCase, StrictJSONError::Case> outcome;
            const std::int64_t sequenceBefore = guard.highestAcceptedSequence();
            // Stays true if consume throws, because the line that clears it is then skipped. A
            // duplicate returns normally and so does not count as a refusal.
            bool refused = true;
            try {
                outcome = guard.consume(viewOf(feed.document), feed.now);
                refused = false;
            } catch (const AccessObservationError& error) {
                outcome = error.kind();
            } catch (const StrictJSONError& error) {
                outcome = error.kind();
            }
            EXPECT_EQ(describe(outcome), describe(feed.expected));
            if (refused) {
                // A refused document must leave the sequence where it was. Otherwise an early
                // presentation, for example, could block the fetch that should come before it.
                EXPECT_EQ(guard.highestAcceptedSequence(), sequenceBefore);
            }
        }
    }
}

TEST_F(AccessObservationTest, ForeignScopeAndForgedSignatureAreRefused) {
    // Built by the right device for another request, or signed by a stranger claiming the observer's id.
    AccessObservationLedger guard = ledger();
    // Correctly signed by the expected observer, with only the request id differing, so the
    // refusal can come from the scope check alone.
    const std::string other =
        stringOf(AccessObservation::build(Event::requestFetched, groupId, "areq_other", digest, requester.publicKey().keyID(),
                                          observer.publicKey().keyID(), observer, instanceA, "1.2.3", observedAt, nonce())
                     .canonicalData());
    try {
        guard.consume(viewOf(other), observedAt);
        FAIL() << "another request's observation was accepted";
    } catch (const AccessObservationError& error) {
        EXPECT_EQ(error.kind(), ErrorCase::scopeMismatch);
    }
    // A ledger that expects another key for the same id cannot exist; so check the signature with
    // the document verifying under the observer only.
    const AccessObservation genuine = observe(Event::requestFetched);
    // One unchanged document is checked against two keys, so the differing answers come from the
    // key and not from the content.
    EXPECT_TRUE(genuine.verifies(observer.publicKey()));
    EXPECT_FALSE(genuine.verifies(requester.publicKey()));
}

TEST_F(AccessObservationTest, BuildRefusesWhatItCannotSign) {
    // The inner handler checks the message and then rethrows, which lets EXPECT_THROW check the
    // type too. Without the rethrow the outer check would fail.
    EXPECT_THROW(
        {
            try {
                // Names the requester's key id as the observer while the observer identity signs,
                // so the claimed and the actual signer disagree.
                AccessObservation::build(Event::requestFetched, groupId, requestId, digest, requester.publicKey().keyID(),
                                         requester.publicKey().keyID(), observer, instanceA, "1.2.3", observedAt, nonce());
            } catch (const AccessObservationError& error) {
                EXPECT_STREQ(error.what(), "The access observation was not signed by the expected recipient device");
                throw;
            }
        },
        AccessObservationError);
    // In turn: a leading zero, too few parts, too many parts, an empty part, and a part one above
    // 9999, the largest value shown to parse below.
    for (const char* version : {"1.02.3", "1.2", "1.2.3.4", "1..3", "10000.0.0"}) {
        SCOPED_TRACE(version);
        EXPECT_FALSE(SemanticVersion::parse(version));
        try {
            observe(Event::requestFetched, observedAt, instanceA, version);
            // Unlike FAIL, this does not leave the test, so the remaining versions are still
            // tried.
            ADD_FAILURE() << "built with a malformed version";
        } catch (const AccessObservationError& error) {
            EXPECT_EQ(error.kind(), ErrorCase::invalidDocument);
        }
    }
    EXPECT_EQ(SemanticVersion::parse("0.10.0"), (SemanticVersion{0, 10, 0}));
    EXPECT_EQ(SemanticVersion::parse("9999.0.0"), (SemanticVersion{9999, 0, 0}));
    // The limit is exclusive: the limit itself throws and one second less builds.
    EXPECT_THROW(observe(Event::requestFetched, AccessObservation::observedAtLimit), AccessObservationError);
    EXPECT_NO_THROW(observe(Event::requestFetched, AccessObservation::observedAtLimit - 1));
    // The request digest is taken only over canonical JSON objects.
    EXPECT_THROW(AccessObservation::requestDigest(viewOf(R"({"id": "x"})")), StrictJSONError);
    // An array with canonical spacing gets past the strict JSON check and is refused for not being
    // an object, so the error type differs from the line above, where a space after the colon is
    // at fault.
    EXPECT_THROW(AccessObservation::requestDigest(viewOf(R"(["x"])")), AccessObservationError);
}

// The DER form of a raw r || s signature, written here so the check does not lean on the code
// under test.
Bytes derOfRaw(ByteView raw) {
    // A DER integer is signed and as short as possible. Leading zeros are dropped, keeping at
    // least one byte, and one zero is put back if the top bit is set, which would otherwise make
    // the number negative. For example, 00 91 becomes 91 and then 00 91 again.
    auto integer = [](ByteView half) {
        std::size_t start = 0;
        while (start + 1 < half.size() && half[start] == 0) ++start;
        Bytes out{0x02};
        Bytes body(half.begin() + static_cast<std::ptrdiff_t>(start), half.end());
        if (body.front() & 0x80) body.insert(body.begin(), 0x00);
        out.push_back(static_cast<std::uint8_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    Bytes r = integer(raw.subspan(0, 32));
    Bytes s = integer(raw.subspan(32, 32));
    // Each integer takes at most 35 bytes: tag, length, and 33 of content. The total of 70 stays
    // below 128, so one length byte is enough here and in the integers.
    Bytes der{0x30, static_cast<std::uint8_t>(r.size() + s.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.insert(der.end(), s.begin(), s.end());
    return der;
}

TEST_F(AccessObservationTest, IdAndSignatureMatchTheOpenSSLTool) {
    testing::TemporaryFolder folder("vt-aobs");
    const AccessObservation built = observe(Event::appPresentationEvent);
    const Bytes travelling = built.canonicalData();
    EXPECT_EQ(AccessObservation::decodeCanonical(travelling), built);

    // This JSON type keeps object keys sorted and dump() adds no spaces, so erasing members and
    // dumping again gives the canonical form of what is left.
    nlohmann::json document = nlohmann::json::parse(stringOf(travelling));
    EXPECT_EQ(document.size(), 18u);
    // The order of the two erasures matters. The signature covers the object with its id, so that
    // text is saved first; the id covers the object without either member.
    document.erase("signature");
    const std::string unsignedObject = document.dump();
    document.erase("observationId");
    const std::string identityObject = document.dump();

    const std::string hexDigest = stringOf(testing::runOpenSSL({"dgst", "-sha256", "-r"}, viewOf(identityObject)));
    // With -r the tool prints the hex digest first, so the leading 32 characters are the first 16
    // bytes of the SHA-256.
    EXPECT_EQ(built.observationId(), "aobs_" + hexDigest.substr(0, 32));

    // The fixed DER header that goes before the x963 point, giving a public key file the tool can
    // load with -keyform DER.
    const Bytes spkiPrefix = *Hex::decode("3059301306072a8648ce3d020106082a8648ce3d030107034200");
    Bytes spki = spkiPrefix;
    spki.insert(spki.end(), observer.publicKey().x963().begin(), observer.publicKey().x963().end());
    testing::writeFile(folder.path() / "key.der", spki);
    testing::writeFile(folder.path() / "sig.der", derOfRaw(built.signature()));
    // The signed message is the domain text followed directly by the unsigned object. A separator
    // added on either side would make verification fail.
    testing::writeFile(folder.path() / "message", viewOf(std::string(AccessObservation::signingDomain) + unsignedObject));
    const std::string verdict =
        stringOf(testing::runOpenSSL({"dgst", "-sha256", "-verify", (folder.path() / "key.der").string(), "-keyform", "DER", "-signature",
                                      (folder.path() / "sig.der").string(), (folder.path() / "message").string()}));
    EXPECT_EQ(verdict, "Verified OK\n");
}

}  // namespace
}  // namespace vantle
