/*
 * Exercises the handshake between a main process and its broker, and the sealed envelopes that
 * follow it. The main side makes a bootstrap, the broker answers with a hello bound to it, and
 * each side builds a session from its own endpoint and those two documents. The sessions then seal
 * and open envelopes with one key per direction and a running sequence number, so the order of the
 * calls in a test matters. Refusals are compared by error case, which also pins which check
 * answers first. The last test runs the exchange over two real pipes and a second thread.
 */
#include "VantleCustodyProtocol/CustodyBootstrap.h"
#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantleCustodyProtocol/CustodyDigest.h"
#include "VantleCustodyProtocol/CustodyEnvelope.h"
#include "VantleCustodyProtocol/CustodyHello.h"
#include "VantleCustodyProtocol/CustodyProcessPipe.h"
#include "VantleCustodyProtocol/CustodyProcessSession.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRequest.h"
#include "VantleCustodyProtocol/CustodyResponse.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "support/CustodyFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

using Case = CustodyProtocolError::Case;
using CustodyFixture::failureOf;

// Both sides of one handshake, built in-process.
struct Handshake {
    // The order of these members is part of the fixture. C++ initialises members in declaration
    // order, and each initialiser reads the ones above it: the bootstrap needs the main endpoint,
    // the hello needs the bootstrap and the broker endpoint, and the sessions need all of these.
    // Moving a line up would read a member that is not built yet.
    CustodyProcessEndpoint mainEndpoint;
    CustodyProcessEndpoint brokerEndpoint;
    CustodyBootstrap bootstrap{CustodyBootstrap::makeTransactionId(), mainEndpoint};
    CustodyHello hello{bootstrap, brokerEndpoint};
    CustodyProcessSession main{CustodyProcessRole::main, mainEndpoint, bootstrap, hello};
    CustodyProcessSession broker{CustodyProcessRole::broker, brokerEndpoint, bootstrap, hello};
};

TEST(CustodyProcessSession, BothSidesAgreeAndEachOpensWhatTheOtherSeals) {
    Handshake h;
    EXPECT_EQ(h.main.handshakeDigest(), h.broker.handshakeDigest());
    // The digest is taken over the hello alone, but the hello carries the digest of the bootstrap,
    // so it pins both documents.
    EXPECT_EQ(h.main.handshakeDigest(), CustodyDigest::sha256(h.hello.canonicalData()));
    const CustodyEnvelope request = h.main.seal(bytesOf("request body"), CustodyMessageKind::request);
    // Numbering starts at 0 in a fresh session. The request below goes through its encoded form
    // before it is opened, while the response is opened as the object it is, so both routes are
    // covered.
    EXPECT_EQ(request.sequence, 0);
    EXPECT_EQ(request.direction, CustodyProcessDirection::mainToBroker);
    EXPECT_TRUE(h.broker.open(CustodyEnvelope::decodeCanonical(request.canonicalData())).equals(bytesOf("request body")));
    const CustodyEnvelope response = h.broker.seal(bytesOf("response body"), CustodyMessageKind::response);
    EXPECT_TRUE(h.main.open(response).equals(bytesOf("response body")));
}

// A known answer for the derivation, computed outside this code base with
//   salt=$(printf '%s' '<bootstrap><hello>' | openssl dgst -sha256 -r | cut -d' ' -f1)
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:0102...1f20 -kdfopt hexsalt:$salt
//       -kdfopt hexinfo:<hex of the direction's label> HKDF
// and checked with a Python HMAC one-off of RFC 5869. The salt is the raw digest of the bootstrap
// followed by the hello; each direction has its own label.
TEST(CustodyProcessSession, KeyDerivationMatchesAnIndependentVector) {
    Bytes sharedBytes(32);
    // Gives the bytes 1 to 32, which is the hexkey 0102...1f20 of the command above.
    for (std::size_t i = 0; i < sharedBytes.size(); ++i) sharedBytes[i] = static_cast<std::uint8_t>(i + 1);
    const HkdfInputKey shared{SecretBytes(sharedBytes)};
    // Two tiny texts are enough here, because the derivation works on the bytes of the documents
    // and does not need them to be complete.
    const auto keys = CustodyProcessSession::deriveKeys(shared, bytesOf(R"({"schemaVersion":"vantle.custody-bootstrap.v1"})"),
                                                        bytesOf(R"({"schemaVersion":"vantle.custody-hello.v1"})"));
    // Both directions are compared with their own value, so a swap of the two labels fails here
    // even though two sessions sharing the swap would still understand each other.
    EXPECT_EQ(Hex::encode(keys.mainToBroker.rawRepresentation().exposedView()),
              "3791f775783dadc904a23df4834750e012354abef0d1df8d73b10da7c845a917");
    EXPECT_EQ(Hex::encode(keys.brokerToMain.rawRepresentation().exposedView()),
              "b18a2a408c4d785ae4c595b1f3906f1fb49d7858bbbc2079477767a45b9b01d4");

    // A session seals with exactly these keys, derived from its own handshake.
    Handshake h;
    // The main private key with the broker's public key gives the same shared secret as the
    // reverse pair. The keys derived here from the main side must therefore also open what the
    // broker seals further down.
    const HkdfInputKey secret(h.mainEndpoint.privateKey().sharedSecret(P256PublicKey::fromX963(h.hello.brokerPublicKey)));
    const auto own = CustodyProcessSession::deriveKeys(secret, h.bootstrap.canonicalData(), h.hello.canonicalData());
    const CustodyEnvelope request = h.main.seal(bytesOf("request body"), CustodyMessageKind::request);
    // Opened with the cipher directly and not through a session, so a change to the key, the nonce
    // or the authenticated data that both sessions made alike would still show.
    EXPECT_TRUE(AesGcm::open(request.ciphertext, request.tag, own.mainToBroker, request.nonce, request.authenticatedData())
                    .equals(bytesOf("request body")));
    const CustodyEnvelope response = h.broker.seal(bytesOf("response body"), CustodyMessageKind::response);
    EXPECT_TRUE(AesGcm::open(response.ciphertext, response.tag, own.brokerToMain, response.nonce, response.authenticatedData())
                    .equals(bytesOf("response body")));
}

TEST(CustodyProcessSession, ReplayedReorderedOrMisdirectedEnvelopesAreRefused) {
    Handshake h;
    const CustodyEnvelope first = h.main.seal(bytesOf("one"), CustodyMessageKind::request);
    const CustodyEnvelope second = h.main.seal(bytesOf("two"), CustodyMessageKind::request);
    // The broker expects 0 and gets 1. The refusal must not move its counter, or the first
    // envelope could not be opened two lines down.
    EXPECT_EQ(failureOf([&] { h.broker.open(second); }), Case::wrongSequence);  // reordered
    // Its sequence is 0, which is what the main side expects next, so the direction is the one
    // thing wrong with it.
    EXPECT_EQ(failureOf([&] { h.main.open(first); }), Case::wrongDirection);    // own envelope back
    EXPECT_TRUE(h.broker.open(first).equals(bytesOf("one")));
    // Opening the first envelope moved the expected number from 0 to 1, so the same envelope with
    // its 0 no longer fits.
    EXPECT_EQ(failureOf([&] { h.broker.open(first); }), Case::wrongSequence);  // replayed
    EXPECT_TRUE(h.broker.open(second).equals(bytesOf("two")));
}

TEST(CustodyProcessSession, AnEnvelopeOfAnotherTransactionIsRefused) {
    Handshake h;
    Handshake other;
    // Direction and sequence 0 are both what this broker expects. The other session's keys differ
    // too, so the expected case shows that the binding is compared before decryption is tried.
    const CustodyEnvelope foreign = other.main.seal(bytesOf("x"), CustodyMessageKind::request);
    EXPECT_EQ(failureOf([&] { h.broker.open(foreign); }), Case::wrongBinding);
}

TEST(CustodyProcessSession, TamperedEnvelopesFailAndTheGenuineOneStillOpens) {
    Handshake h;
    const CustodyEnvelope genuine = h.main.seal(bytesOf("payload"), CustodyMessageKind::request);
    // One altered field and the refusal it must meet.
    struct Row {
        const char* name;
        std::function<void(CustodyEnvelope&)> change;
        Case expected;
    };
    // The first four rows pass the plain checks and fail at the authentication tag, which shows
    // that the kind is covered by it although it travels in the clear. The other rows are caught
    // by comparison with the session's own state. The digest and transaction rows pick 'b' when
    // the character is 'a' and 'a' otherwise, so the value surely changes and stays a lower-case
    // hex digit.
    const std::vector<Row> rows = {
        {"ciphertext byte", [](CustodyEnvelope& e) { e.ciphertext[0] ^= 1; }, Case::authenticationFailed},
        {"tag byte", [](CustodyEnvelope& e) { e.tag[15] ^= 1; }, Case::authenticationFailed},
        {"nonce byte", [](CustodyEnvelope& e) { e.nonce[0] ^= 1; }, Case::authenticationFailed},
        {"kind", [](CustodyEnvelope& e) { e.kind = CustodyMessageKind::response; }, Case::authenticationFailed},
        {"sequence", [](CustodyEnvelope& e) { e.sequence = 1; }, Case::wrongSequence},
        {"direction", [](CustodyEnvelope& e) { e.direction = CustodyProcessDirection::brokerToMain; }, Case::wrongDirection},
        {"handshake digest", [](CustodyEnvelope& e) { e.handshakeDigest[0] = e.handshakeDigest[0] == 'a' ? 'b' : 'a'; },
         Case::wrongBinding},
        {"transaction", [](CustodyEnvelope& e) { e.transactionId.back() = e.transactionId.back() == 'a' ? 'b' : 'a'; }, Case::wrongBinding},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row keeps the changes from adding up.
        CustodyEnvelope changed = genuine;
        row.change(changed);
        EXPECT_EQ(failureOf([&] { h.broker.open(changed); }), row.expected);
    }
    // Ten refusals came before this. It opens because none of them used up sequence 0, so a forged
    // envelope cannot make the broker lose the real one.
    EXPECT_TRUE(h.broker.open(genuine).equals(bytesOf("payload")));
}

TEST(CustodyProcessSession, HandshakeBindingIsChecked) {
    Handshake h;
    // An endpoint that is not the one the hello names for this side.
    CustodyProcessEndpoint stranger;
    EXPECT_EQ(failureOf([&] { CustodyProcessSession(CustodyProcessRole::main, stranger, h.bootstrap, h.hello); }), Case::wrongBinding);
    // This key does appear in the hello, but as the main key. The role decides which of the two
    // keys the endpoint is compared with.
    EXPECT_EQ(failureOf([&] { CustodyProcessSession(CustodyProcessRole::broker, h.mainEndpoint, h.bootstrap, h.hello); }),
              Case::wrongBinding);

    // Each row makes the hello disagree with the bootstrap in one field. The broker's own key and
    // nonce have no row, since the bootstrap is made before them and has nothing to compare them
    // with.
    const std::vector<std::pair<const char*, std::function<void(CustodyHello&)>>> changes = {
        {"another transaction", [](CustodyHello& hello) { hello.transactionId = CustodyBootstrap::makeTransactionId(); }},
        {"another main key", [](CustodyHello& hello) { hello.mainPublicKey = CustodyProcessEndpoint().publicKey(); }},
        {"another main nonce", [](CustodyHello& hello) { hello.mainNonce[0] ^= 1; }},
        {"digest of another bootstrap", [](CustodyHello& hello) { hello.bootstrapDigest = CustodyDigest::sha256(bytesOf("other")); }},
        {"upper-case digest",
         [](CustodyHello& hello) {
             // The same digest value in another spelling. It is refused because the binding
             // compares the text and does not decode the hex first.
             std::transform(hello.bootstrapDigest.begin(), hello.bootstrapDigest.end(), hello.bootstrapDigest.begin(), ::toupper);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        CustodyHello hello = h.hello;
        change(hello);
        // Encoded by hand: canonicalData() would refuse an invalid hello before it is sent.
        const Bytes bytes = CustodyCanonicalJSON::document(
            [&](CustodyCanonicalJSON::Writer& writer) {
                // The keys go in ascending order, the canonical one, so that these bytes differ
                // from a genuine hello in the changed value alone.
                writer.beginObject();
                writer.key("bootstrapDigest");
                writer.text(hello.bootstrapDigest);
                writer.key("brokerNonce");
                writer.bytes(hello.brokerNonce);
                writer.key("brokerPublicKey");
                writer.bytes(hello.brokerPublicKey);
                writer.key("mainNonce");
                writer.bytes(hello.mainNonce);
                writer.key("mainPublicKey");
                writer.bytes(hello.mainPublicKey);
                writer.key("schemaVersion");
                writer.text(hello.schemaVersion);
                writer.key("transactionId");
                writer.text(hello.transactionId);
                writer.endObject();
            },
            CustodyHello::maximumCanonicalBytes);
        // The rule is held in two places: when a hello is read, and again when a session is built
        // from a hello object that was never decoded.
        EXPECT_EQ(failureOf([&] { CustodyHello::decodeCanonical(bytes, h.bootstrap); }), Case::wrongBinding);
        EXPECT_EQ(failureOf([&] { CustodyProcessSession(CustodyProcessRole::main, h.mainEndpoint, h.bootstrap, hello); }),
                  Case::wrongBinding);
    }
    // The control case: the unchanged hello passes, so the refusals above come from the changes.
    EXPECT_EQ(CustodyHello::decodeCanonical(h.hello.canonicalData(), h.bootstrap), h.hello);
}

TEST(CustodyProcessSession, SealingBoundsThePlaintext) {
    Handshake h;
    // An empty body is refused with the same case as one that is too long.
    EXPECT_EQ(failureOf([&] { h.main.seal(Bytes(), CustodyMessageKind::request); }), Case::oversized);
    // The limit is 6 * 1024 * 1024 = 6291456 bytes, and this is one byte more.
    EXPECT_EQ(failureOf([&] { h.main.seal(Bytes(6291457, 'x'), CustodyMessageKind::request); }), Case::oversized);
    // The two refused calls must not use up a number. The broker below still expects 0, so this
    // envelope has to be the first one counted.
    const CustodyEnvelope largest = h.main.seal(Bytes(6291456, 'x'), CustodyMessageKind::request);
    const Bytes canonical = largest.canonicalData();
    // The two limits belong together: a body of the largest size must still fit once encoded, so
    // raising the plaintext limit alone can break this.
    EXPECT_LE(canonical.size(), CustodyEnvelope::maximumCanonicalBytes);
    EXPECT_EQ(h.broker.open(CustodyEnvelope::decodeCanonical(canonical)).size(), 6291456u);
}

TEST(CustodyEnvelope, DecodingEnforcesTheEnvelopeRules) {
    Handshake h;
    const CustodyEnvelope genuine = h.main.seal(bytesOf("x"), CustodyMessageKind::request);
    // The nonce and tag rows are one byte short of the 12 and 16 bytes the envelope uses for
    // AES-GCM.
    const std::vector<std::pair<const char*, std::function<void(CustodyEnvelope&)>>> changes = {
        {"sequence 1000001", [](CustodyEnvelope& e) { e.sequence = 1000001; }},
        {"negative sequence", [](CustodyEnvelope& e) { e.sequence = -1; }},
        {"11-byte nonce", [](CustodyEnvelope& e) { e.nonce.pop_back(); }},
        {"15-byte tag", [](CustodyEnvelope& e) { e.tag.pop_back(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        CustodyEnvelope changed = genuine;
        change(changed);
        // Encoding checks the rules as well, so an invalid envelope is stopped on the sending
        // side.
        EXPECT_EQ(failureOf([&] { (void)changed.canonicalData(); }), Case::invalidDocument);
    }
    // The same rules hold for bytes that arrive: write a sequence out of range by hand.
    std::string text = stringOf(genuine.canonicalData());
    // The search text is 12 characters long: ten for the quoted key, one for the colon and one for
    // the 0.
    text.replace(text.find("\"sequence\":0"), 12, "\"sequence\":1000001");
    EXPECT_EQ(failureOf([&] { CustodyEnvelope::decodeCanonical(bytesOf(text)); }), Case::invalidDocument);
    // Starts from the text changed above, whose key and seven-digit number make 18 characters.
    text.replace(text.find("\"sequence\":1000001"), 18, "\"sequence\":-1");
    EXPECT_EQ(failureOf([&] { CustodyEnvelope::decodeCanonical(bytesOf(text)); }), Case::invalidDocument);
}

TEST(CustodyBootstrap, ValidityAndRoundTrip) {
    CustodyProcessEndpoint endpoint;
    // The constructor itself refuses a malformed transaction id, so the failure does not wait for
    // the encoding.
    EXPECT_EQ(failureOf([&] { CustodyBootstrap("ctx_short", endpoint); }), Case::invalidDocument);
    CustodyBootstrap bootstrap(CustodyBootstrap::makeTransactionId(), endpoint);
    EXPECT_EQ(CustodyBootstrap::decodeCanonical(bootstrap.canonicalData()), bootstrap);
    CustodyBootstrap notAPoint = bootstrap;
    // The leading format byte and the length of 65 stay right, which leaves the curve equation as
    // the rule that is broken.
    std::fill(notAPoint.mainPublicKey.begin() + 1, notAPoint.mainPublicKey.end(), 0x11);
    EXPECT_EQ(failureOf([&] { (void)notAPoint.canonicalData(); }), Case::invalidDocument);
    // A run of blanks is no document either. The answer is still oversized, so the length is
    // checked before parsing.
    EXPECT_EQ(failureOf([] { CustodyBootstrap::decodeCanonical(Bytes(4097, ' ')); }), Case::oversized);
}

// The bootstrap's key and both keys of the hello are held to one rule: 65 bytes that are a
// point on P-256.
TEST(CustodyHandshake, EitherSidesKeyIsAP256Point) {
    Handshake h;
    Bytes offCurve = h.bootstrap.mainPublicKey;
    std::fill(offCurve.begin() + 1, offCurve.end(), 0x11);
    // Its first 65 bytes are a valid point, so the extra byte is what must be refused and not
    // ignored.
    Bytes longer = h.bootstrap.mainPublicKey;
    longer.push_back(0);
    const struct {
        const char* name;
        Bytes key;
        bool valid;
    } keys[] = {
        {"a fresh key", CustodyProcessEndpoint().publicKey(), true},
        {"65 bytes off the curve", offCurve, false},
        {"one byte short", Bytes(h.bootstrap.mainPublicKey.begin(), h.bootstrap.mainPublicKey.end() - 1), false},
        {"one byte over", longer, false},
        {"empty", Bytes{}, false},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(CustodyBootstrap::validPublicKey(k.key), k.valid);
        CustodyBootstrap bootstrap = h.bootstrap;
        bootstrap.mainPublicKey = k.key;
        EXPECT_EQ(CustodyBootstrap::valid(bootstrap), k.valid);
        // A fresh key passes here although it is not the one in the bootstrap. This check looks at
        // the form of a hello, while agreement with the bootstrap is tested when it is decoded or
        // a session is built.
        CustodyHello hello = h.hello;
        hello.mainPublicKey = k.key;
        EXPECT_EQ(CustodyHello::valid(hello), k.valid);
        // Put back first, so that the broker key is tested beside a good main key.
        hello = h.hello;
        hello.brokerPublicKey = k.key;
        EXPECT_EQ(CustodyHello::valid(hello), k.valid);
    }
}

// Closes a descriptor pair left open by a failing test.
struct PipePair {
    int read = -1;
    int write = -1;
    PipePair() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
};

// One whole broker transaction over two real pipes, the broker side on its own thread: the path
// the app and the broker take in a run.
TEST(CustodyChannel, ARequestAndItsResponseRoundTripOverPipes) {
    PipePair toBroker;
    PipePair toMain;
    // The pipes are crossed: each side reads from the pipe the other one writes to.
    CustodyProcessPipe mainPipe(toMain.read, toBroker.write);
    CustodyProcessPipe brokerPipe(toBroker.read, toMain.write);

    std::string brokerFailure;
    std::thread broker([&] {
        // An exception that leaves a thread's function ends the whole process, so the text is kept
        // and compared on the test's own thread.
        try {
            const auto bootstrap = CustodyBootstrap::decodeCanonical(brokerPipe.receive());
            CustodyProcessEndpoint endpoint;
            CustodyHello hello(bootstrap, endpoint);
            // The hello travels unsealed, because the main side needs it before it can derive any
            // key.
            brokerPipe.send(hello.canonicalData());
            CustodyProcessSession session(CustodyProcessRole::broker, endpoint, bootstrap, hello);
            const auto envelope = CustodyEnvelope::decodeCanonical(brokerPipe.receive());
            const auto request = CustodyRequest::decodeCanonical(session.open(envelope).exposedView());
            // Echoes the value back as found, even for an upsert. No store takes part, since the
            // test is about the channel.
            CustodyResponse response(request.requestId(), CustodyOutcome::found, request.value()->clone());
            brokerPipe.send(session.seal(response.canonicalData().exposedView(), CustodyMessageKind::response).canonicalData());
        } catch (const std::exception& error) {
            brokerFailure = error.what();
        }
    });

    CustodyProcessEndpoint endpoint;
    CustodyBootstrap bootstrap(CustodyBootstrap::makeTransactionId(), endpoint);
    mainPipe.send(bootstrap.canonicalData());
    // Read against the bootstrap that was sent, so a hello answering another one is refused here.
    const CustodyHello hello = CustodyHello::decodeCanonical(mainPipe.receive(), bootstrap);
    CustodyProcessSession session(CustodyProcessRole::main, endpoint, bootstrap, hello);
    CustodyRequest request(CustodyRequest::makeRequestId(), CustodyOperation::upsert, CustodyRecordID("brassfield.vantle.test", "alice"),
                           SecretBytes(ByteView(bytesOf("the value"))));
    mainPipe.send(session.seal(request.canonicalData().exposedView(), CustodyMessageKind::request).canonicalData());
    const auto envelope = CustodyEnvelope::decodeCanonical(mainPipe.receive());
    // Opening proves that the kind was not altered but does not say which kind was wanted, so the
    // caller compares it.
    EXPECT_EQ(envelope.kind, CustodyMessageKind::response);
    const auto response = CustodyResponse::decodeCanonical(session.open(envelope).exposedView());
    // Joining comes before the failure text is read. It orders the other thread's write before
    // this read, so the string needs no lock.
    broker.join();
    EXPECT_EQ(brokerFailure, "");
    EXPECT_EQ(response.requestId(), request.requestId());
    EXPECT_EQ(response.outcome(), CustodyOutcome::found);
    EXPECT_TRUE(response.value()->equals(bytesOf("the value")));
}

}  // namespace
}  // namespace vantle
