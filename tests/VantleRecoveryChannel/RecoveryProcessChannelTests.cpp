/*
 * Tests the recovery channel between a main process and its helper, with both ends living in one
 * test process and joined by real pipes. OpenChannels puts a full channel on both ends, while
 * HandPlayedHelper keeps a bare session on the helper end so that a test picks the envelopes and
 * frames itself. Lower layers, such as the handshake documents, the envelopes and the frame
 * decoder, are also tested without pipes. A failing call is turned into a value, which lets tables
 * compare the expected error row by row. Which error is expected depends on the layer that refuses
 * first: frame, session or conversation.
 */
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantleRecoveryChannel/RecoveryProcessChannel.h"
#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vantle {
namespace {

using Case = RecoveryProcessChannelError::Case;
using Kind = RecoveryProcessMessageKind;
using Result = RecoveryProcessCompletionResult;

// Has the form that RecoveryProcessBootstrap::make accepts, "txn_" and 32 more characters.
// Handshake and both channel fixtures build on it, so changing its form breaks tests that have
// nothing to do with ids.
const std::string transactionId = "txn_0123456789abcdef0123456789abcdef";

// The case of the channel error a call ends with, or nothing when it ends otherwise.
std::optional<Case> channelFailureOf(const std::function<void()>& call) {
    // An empty result covers both a normal return and an exception of another type. A comparison
    // with std::nullopt therefore shows that no channel error came, not that the call succeeded.
    try {
        call();
    } catch (const RecoveryProcessChannelError& error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// The message of the contract error a call ends with. The strict JSON parser reports through this
// type rather than through a channel error, so its refusals are told apart by their text. A normal
// return and an exception of another type both give no text.
std::string contractFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RecoveryContractError& error) {
        return error.what();
    } catch (...) {
    }
    return {};
}

// The two pipes of a helper run: what the main side writes, the helper reads, and back.
struct PipePair {
    // In each pair, index 0 is the read end and index 1 the write end, as pipe2 fills them. The -1
    // values stand until then, so a failed pipe2 leaves no descriptor number that could belong to
    // something else.
    int toHelper[2] = {-1, -1};
    int toMain[2] = {-1, -1};
    std::optional<RecoveryProcessPipe> main;
    std::optional<RecoveryProcessPipe> helper;
    PipePair() {
        EXPECT_EQ(::pipe2(toHelper, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(toMain, O_CLOEXEC), 0);
        // The read end comes first and the write end second. The main side reads toMain and writes
        // toHelper, and the helper takes the two ends left over. Swapping one pair would make a
        // side read its own output.
        main.emplace(toMain[0], toHelper[1]);
        helper.emplace(toHelper[0], toMain[1]);
    }
    // Raw bytes into the main side's input, as a misbehaving helper would write them.
    void writeToMain(const Bytes& bytes) const {
        // Goes around the framing of RecoveryProcessPipe, so the caller supplies the length header
        // as well. It writes to the descriptor the helper pipe also uses, and so has to run before
        // closeHelper().
        ASSERT_EQ(::write(toMain[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Gives the main side an end of input once it has read what is already buffered. Bytes written
    // before the close stay readable, which the cancel and cut-short tests depend on.
    void closeHelper() { helper->close(); }
};

// Both channels of one run, the helper's handshake on a thread of its own.
struct OpenChannels {
    // Declared before the channels because both are opened on it, and because members are
    // destroyed in reverse order, so the pipes outlive the channels.
    PipePair pipes;
    std::optional<RecoveryProcessChannel> helper;
    std::optional<RecoveryProcessChannel> main;
    explicit OpenChannels(RecoveryIsolationPurpose purpose) {
        // The two openings have to run at the same time: the helper waits for the main side's
        // bootstrap, and the main side waits for the helper's hello. Run one after the other on a
        // single thread, the first would block for good.
        std::thread helperSide([this] { helper.emplace(RecoveryProcessChannel::openAsHelper(*pipes.helper)); });
        main.emplace(RecoveryProcessChannel::openAsMain(*pipes.main, transactionId, purpose));
        // After the join the helper member is set and may be used from the test's thread. From
        // here on a test sends and receives on one thread, which works because its small messages
        // fit in the kernel's pipe buffer; a message larger than that would block in send with
        // nobody reading.
        helperSide.join();
    }
};

SecretBytes filled(std::size_t count, std::uint8_t byte) {
    SecretBytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = byte;
    return bytes;
}

// A valid P-256 signing scalar.
SecretBytes deviceKey() { return RecoveryDeviceIdentity().rawPrivateKey().clone(); }

// The value is filler, since the tests look at ids and counts rather than at the secret. The
// classification is fixed to rewrapOnRestore.
RecoveryVaultRestoredRecord record(std::string sourceId, std::string recordId, std::size_t valueBytes = 8) {
    return RecoveryVaultRestoredRecord{std::move(sourceId), std::move(recordId), RecoveryClassification::rewrapOnRestore,
                                       filled(valueBytes, 7)};
}

RecoveryVaultInventoryInput inventoryItem(std::string sourceId, std::size_t valueBytes = 8) {
    return RecoveryVaultInventoryInput{std::move(sourceId), filled(valueBytes, 9)};
}

// ---- Conversations over real pipes ----

TEST(RecoveryProcessChannel, EachPhrasePurposeRunsItsExchange) {
    // Both purposes share one exchange: request, root, "phrase-stored", then a final completion.
    // They differ in that last result, phraseCreated or phraseRecorded, so the table pairs each
    // purpose with its own.
    for (const auto& [purpose, finished] : {std::pair{RecoveryIsolationPurpose::createPhrase, Result::phraseCreated},
                                            std::pair{RecoveryIsolationPurpose::recordPhrase, Result::phraseRecorded}}) {
        OpenChannels run(purpose);
        const PhraseRootDomain domain("acme-app");
        run.main->send(RecoveryProcessPhraseRequestPayload{domain});
        EXPECT_EQ(run.helper->receive<RecoveryProcessPhraseRequestPayload>().domain, domain);
        run.helper->send(RecoveryProcessPhraseRootPayload::make(domain, filled(32, 0x5a)));
        RecoveryProcessPhraseRootPayload root = run.main->receive<RecoveryProcessPhraseRootPayload>();
        EXPECT_EQ(root.domain, domain);
        EXPECT_TRUE(root.root.equals(filled(32, 0x5a)));
        // scrub() empties the secret in place, which is why the root is compared before it. The
        // payload is not const for the same reason.
        root.scrub();
        EXPECT_TRUE(root.root.empty());
        // The main side confirms that the root is stored before the helper may report its final
        // result. The conversation table below checks that the final result is refused when this
        // step is left out.
        run.main->send(RecoveryProcessCompletionPayload{Result::phraseStored});
        EXPECT_EQ(run.helper->receive<RecoveryProcessCompletionPayload>().result, Result::phraseStored);
        run.helper->send(RecoveryProcessCompletionPayload{finished});
        EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, finished);
        // The last completion ends the conversation on both sides, on the helper by sending it and
        // on the main side by receiving it.
        EXPECT_TRUE(run.main->conversation().finished());
        EXPECT_TRUE(run.helper->conversation().finished());
    }
}

TEST(RecoveryProcessChannel, EnrollAndRestoreRunTheirExchanges) {
    {
        OpenChannels run(RecoveryIsolationPurpose::enrollPersonal);
        std::vector<RecoveryVaultInventoryInput> items;
        items.push_back(inventoryItem("dynamic:registry/groups"));
        items.push_back(inventoryItem("vt:release-signing"));
        run.main->send(RecoveryProcessInventoryPayload::make(std::move(items)));
        const RecoveryProcessInventoryPayload received = run.helper->receive<RecoveryProcessInventoryPayload>();
        ASSERT_EQ(received.items.size(), 2u);
        // The second item is looked up by position, so this also checks that the list arrives in
        // the order it was sent.
        EXPECT_EQ(received.items[1].sourceId, "vt:release-signing");
        run.helper->send(RecoveryProcessCompletionPayload{Result::enrolled});
        EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::enrolled);
        EXPECT_TRUE(run.main->conversation().finished());
    }
    {
        OpenChannels run(RecoveryIsolationPurpose::restorePersonal);
        std::vector<RecoveryVaultRestoredRecord> records;
        records.push_back(record("vt:release-signing", "rec_00000000000000000000000000000001"));
        // In a restore the helper speaks first: the main side sends no request, and its first
        // message is the answer to this payload.
        run.helper->send(RecoveryProcessRestorePayload::make(std::move(records), deviceKey()));
        RecoveryProcessRestorePayload capsule = run.main->receive<RecoveryProcessRestorePayload>();
        // The identity is rebuilt from the key inside the payload, so this has to come before
        // scrub(), which empties that key.
        EXPECT_NO_THROW((void)capsule.deviceIdentity());
        capsule.scrub();
        EXPECT_TRUE(capsule.devicePrivateKey.empty());
        // Scrubbing keeps the list of records at its length, so the entries can still be counted
        // afterwards.
        EXPECT_EQ(capsule.records.size(), 1u);
        run.main->send(RecoveryProcessCompletionPayload{Result::restored});
        EXPECT_EQ(run.helper->receive<RecoveryProcessCompletionPayload>().result, Result::restored);
        // "restored" travels twice: first from the main side, to say that the restore is written,
        // then back from the helper, which ends the conversation.
        run.helper->send(RecoveryProcessCompletionPayload{Result::restored});
        EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::restored);
        EXPECT_TRUE(run.helper->conversation().finished());
    }
}

TEST(RecoveryProcessChannel, TheHelperMayCancelUntilARestoreIsWritten) {
    {
        OpenChannels run(RecoveryIsolationPurpose::createPhrase);
        run.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
        (void)run.helper->receive<RecoveryProcessPhraseRequestPayload>();
        run.helper->send(RecoveryProcessCompletionPayload{Result::cancelled});
        // Closing before the main side reads shows that a cancellation already in the pipe is not
        // lost when the helper goes away.
        run.pipes.closeHelper();
        // peekKind() reports the kind of the waiting message without using it up, since the
        // receive on the next line still returns the same completion.
        EXPECT_EQ(run.main->peekKind(), Kind::completion);
        EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::cancelled);
        EXPECT_TRUE(run.main->conversation().finished());
        // Reads the pipe below the channel. With the buffered completion gone and the write end
        // closed, the end of input where a frame should start counts as a truncated frame.
        EXPECT_EQ(channelFailureOf([&] { (void)run.pipes.main->receive(); }), Case::truncatedFrame);
    }
    {
        // Drives the conversation rules alone, without pipes or keys. Once the main side has sent
        // "restored" the data is written, so a later "cancelled" would contradict it and is
        // refused. In the block above, the same result was still accepted because nothing had been
        // stored.
        RecoveryProcessConversation main(RecoveryProcessRole::main, RecoveryIsolationPurpose::restorePersonal);
        main.received(Kind::capsule);
        main.sending(Kind::completion, Result::restored);
        EXPECT_EQ(channelFailureOf([&] { main.received(Kind::completion, Result::cancelled); }), Case::invalidDocument);
    }
}

// What each side refuses of the exchange: the main side never takes an inventory, a phrase
// request, "phrase-stored" or "write-refused" from the helper, nor a result of another purpose.
TEST(RecoveryProcessConversation, RefusesWhatThePurposeDoesNotExpect) {
    struct Row {
        const char* situation;
        RecoveryIsolationPurpose purpose;
        RecoveryProcessRole side;
        // The last step is the one that has to be refused. An earlier step that fails with the
        // same error would satisfy the row too, so keep the steps before the last one legal for
        // the purpose and side.
        std::function<void(RecoveryProcessConversation&)> steps;
    };
    using P = RecoveryIsolationPurpose;
    using R = RecoveryProcessRole;
    // The steps are written from the point of view of the side in the row: sending() is what that
    // side writes, received() is what comes from the other. For R::main, received() therefore
    // stands for a message of the helper.
    const Row rows[] = {
        {"an inventory from the helper", P::enrollPersonal, R::main,
         [](auto& c) {
             c.sending(Kind::inventory);
             c.received(Kind::inventory);
         }},
        {"a phrase root for enrollment", P::enrollPersonal, R::main,
         [](auto& c) {
             c.sending(Kind::inventory);
             c.received(Kind::phraseRoot);
         }},
        {"a capsule for a phrase purpose", P::createPhrase, R::main, [](auto& c) { c.received(Kind::capsule); }},
        {"a second phrase root", P::recordPhrase, R::main,
         [](auto& c) {
             // One request allows one root. The first root is accepted and moves the conversation
             // on to storing it, so the same kind is refused the second time.
             c.sending(Kind::phraseRequest);
             c.received(Kind::phraseRoot);
             c.received(Kind::phraseRoot);
         }},
        {"phrase-created for record-phrase", P::recordPhrase, R::main,
         [](auto& c) {
             c.sending(Kind::phraseRequest);
             c.received(Kind::phraseRoot);
             c.sending(Kind::completion, Result::phraseStored);
             c.received(Kind::completion, Result::phraseCreated);
         }},
        {"phrase-recorded before the root was stored", P::recordPhrase, R::main,
         [](auto& c) {
             c.sending(Kind::phraseRequest);
             c.received(Kind::phraseRoot);
             c.received(Kind::completion, Result::phraseRecorded);
         }},
        {"write-refused from the helper", P::restorePersonal, R::main, [](auto& c) { c.received(Kind::completion, Result::writeRefused); }},
        {"restored before the restore was written", P::restorePersonal, R::main,
         [](auto& c) {
             // The capsule is legal as the first message here, because a restore needs no request.
             // Missing between the two lines is the main side's own "restored", and without it the
             // helper's final result comes too early.
             c.received(Kind::capsule);
             c.received(Kind::completion, Result::restored);
         }},
        {"a phrase request for restore", P::restorePersonal, R::helper, [](auto& c) { c.received(Kind::phraseRequest); }},
        {"a completion other than phrase-stored after a root", P::createPhrase, R::helper,
         [](auto& c) {
             c.received(Kind::phraseRequest);
             c.sending(Kind::phraseRoot);
             c.received(Kind::completion, Result::restored);
         }},
        {"anything after the end", P::enrollPersonal, R::helper,
         [](auto& c) {
             // For enrollment the helper receives one inventory and sends one result, which
             // finishes the conversation. The second inventory is a kind this purpose knows, but
             // it comes after the end.
             c.received(Kind::inventory);
             c.sending(Kind::completion, Result::enrolled);
             c.received(Kind::inventory);
         }},
    };
    for (const Row& row : rows) {
        // A fresh conversation for each row, because the steps of one row leave the conversation
        // advanced and would make the next row fail for the wrong reason.
        RecoveryProcessConversation conversation(row.side, row.purpose);
        EXPECT_EQ(channelFailureOf([&] { row.steps(conversation); }), Case::invalidDocument) << row.situation;
    }
}

// ---- Attacks on the channel ----

// The main side of a run whose helper is played by hand: a raw session that seals what the test
// wants and writes frames of its choosing.
struct HandPlayedHelper {
    PipePair pipes;
    RecoveryProcessEndpoint helperEndpoint;
    // A session without a conversation around it. It numbers and encrypts like a real helper but
    // does not ask whether a kind or result is allowed now, so a test can produce authentic
    // envelopes that break the exchange.
    std::optional<RecoveryProcessSession> helper;
    std::optional<RecoveryProcessChannel> main;
    explicit HandPlayedHelper(RecoveryIsolationPurpose purpose) {
        std::thread helperSide([this] {
            // The helper's half of the handshake in its required order: read the bootstrap, answer
            // with a hello made for it, then derive the keys from both. The thread is needed
            // because openAsMain waits for that hello in the constructor's own thread.
            const RecoveryProcessBootstrap bootstrap = RecoveryProcessBootstrap::decodeCanonical(pipes.helper->receive());
            const RecoveryProcessHello hello = RecoveryProcessHello::make(bootstrap, helperEndpoint);
            pipes.helper->send(hello.canonicalData());
            helper.emplace(RecoveryProcessRole::helper, helperEndpoint, bootstrap, hello);
        });
        main.emplace(RecoveryProcessChannel::openAsMain(*pipes.main, transactionId, purpose));
        helperSide.join();
    }
    // Sealing takes the next sequence number whether or not the envelope is sent. Two calls give 0
    // and 1, and the tests for replayed and swapped envelopes use this.
    RecoveryProcessEnvelope completion(Result result) {
        return helper->seal(RecoveryProcessCompletionPayload{result}.canonicalData(), Kind::completion);
    }
    void send(const RecoveryProcessEnvelope& envelope) { pipes.helper->send(envelope.canonicalData()); }
    Result receiveCompletion() { return main->receive<RecoveryProcessCompletionPayload>().result; }
};

TEST(RecoveryProcessChannel, EachAttackEndsTheSessionWithItsError) {
    struct Row {
        const char* situation;
        // The rows show the order of the checks as well. The replayed completion arrives after
        // "cancelled" has finished the conversation, yet the expected error is wrongSequence and
        // not invalidDocument, so the session judges an envelope before the conversation does.
        Case expected;
        std::function<void(HandPlayedHelper&)> attack;
    };
    const Row rows[] = {
        {"a replayed envelope", Case::wrongSequence,
         [](HandPlayedHelper& h) {
             const RecoveryProcessEnvelope first = h.completion(Result::cancelled);
             h.send(first);
             // Both copies carry sequence 0. The first is accepted and moves the expected number
             // to 1, so the second copy is refused although its tag is valid.
             h.send(first);
             EXPECT_EQ(h.receiveCompletion(), Result::cancelled);
             (void)h.receiveCompletion();
         }},
        {"two envelopes swapped", Case::wrongSequence,
         [](HandPlayedHelper& h) {
             const RecoveryProcessEnvelope first = h.completion(Result::cancelled);
             const RecoveryProcessEnvelope second = h.completion(Result::cancelled);
             // The envelope with sequence 1 arrives while 0 is expected. It is refused at once and
             // not held back until the missing one arrives, so the second envelope is not read at
             // all.
             h.send(second);
             h.send(first);
             (void)h.receiveCompletion();
         }},
        {"an envelope reflected back to its sender", Case::wrongDirection,
         [](HandPlayedHelper& h) {
             h.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
             // The helper's pipe takes the main side's envelope as raw bytes and returns them
             // unchanged. The envelope is authentic, but it names the direction from main to
             // helper, which the main side does not accept as input.
             h.pipes.helper->send(h.pipes.helper->receive());
             (void)h.main->receive<RecoveryProcessPhraseRequestPayload>();
         }},
        {"one bit changed in a tag", Case::authenticationFailed,
         [](HandPlayedHelper& h) {
             RecoveryProcessEnvelope envelope = h.completion(Result::cancelled);
             // 0x10 flips a single bit of one tag byte. The envelope still decodes, so the refusal
             // comes from checking the tag.
             envelope.tag[5] ^= 0x10;
             h.send(envelope);
             (void)h.receiveCompletion();
         }},
        {"a frame length one past the limit", Case::oversized,
         [](HandPlayedHelper& h) {
             // As a big-endian length this is 0x00c00001, or 12,582,913 bytes. No body follows and
             // the pipe stays open, so the length has to be refused from the header alone; waiting
             // for the body would hang the test.
             h.pipes.writeToMain({0x00, 0xc0, 0x00, 0x01});
             (void)h.main->receive<RecoveryProcessCompletionPayload>();
         }},
        {"a frame cut short", Case::truncatedFrame,
         [](HandPlayedHelper& h) {
             // The header announces 0x64, or 100 bytes, but two follow. The close then ends the
             // input in the middle of the body.
             h.pipes.writeToMain({0x00, 0x00, 0x00, 0x64, '{', '"'});
             h.pipes.closeHelper();
             (void)h.main->receive<RecoveryProcessCompletionPayload>();
         }},
        {"a payload of the wrong kind for the purpose", Case::invalidDocument,
         [](HandPlayedHelper& h) {
             h.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
             // The envelope is sealed with the right key and sequence, so it passes the session.
             // "enrolled" belongs to enrollment, and the conversation for createPhrase refuses it.
             h.send(h.helper->seal(RecoveryProcessCompletionPayload{Result::enrolled}.canonicalData(), Kind::completion));
             (void)h.main->receive<RecoveryProcessCompletionPayload>();
         }},
        {"a payload whose kind is not the one expected", Case::invalidDocument,
         [](HandPlayedHelper& h) {
             h.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
             h.send(h.helper->seal(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()}.canonicalData(), Kind::phraseRequest));
             (void)h.main->receive<RecoveryProcessPhraseRootPayload>();
         }},
        {"a second handshake", Case::invalidDocument,
         [](HandPlayedHelper& h) {
             const RecoveryProcessEndpoint other;
             // The hello is well formed and bound to the real bootstrap, with a new helper
             // endpoint. It is refused because, once the channel is open, what arrives is read as
             // an envelope, so the keys cannot be replaced in the middle of a run.
             h.pipes.helper->send(RecoveryProcessHello::make(h.main->session().bootstrap(), other).canonicalData());
             (void)h.main->receive<RecoveryProcessCompletionPayload>();
         }},
    };
    for (const Row& row : rows) {
        // Each row needs its own run, since a row leaves sequence numbers, pipe contents and
        // sometimes a closed pipe behind. The handshake happens outside channelFailureOf, so its
        // errors cannot pass for the expected one.
        HandPlayedHelper run(RecoveryIsolationPurpose::createPhrase);
        EXPECT_EQ(channelFailureOf([&] { row.attack(run); }), row.expected) << row.situation;
    }
}

TEST(RecoveryProcessChannel, TheHelperRefusesASecondBootstrap) {
    OpenChannels run(RecoveryIsolationPurpose::enrollPersonal);
    const RecoveryProcessEndpoint again;
    // Written straight to the pipe, because the channel has no reason to send a bootstrap again.
    // The id and purpose match the running session and the endpoint is new, so what is refused is
    // the repeated handshake and not a wrong field.
    run.pipes.main->send(RecoveryProcessBootstrap::make(transactionId, RecoveryIsolationPurpose::enrollPersonal, again).canonicalData());
    EXPECT_EQ(channelFailureOf([&] { (void)run.helper->receive<RecoveryProcessInventoryPayload>(); }), Case::invalidDocument);
}

// ---- Handshake ----

struct Handshake {
    RecoveryProcessEndpoint mainEndpoint;
    RecoveryProcessEndpoint helperEndpoint;
    // The order of the members matters: the bootstrap is made from mainEndpoint and the hello from
    // the bootstrap and helperEndpoint, and members are initialized in the order of declaration.
    RecoveryProcessBootstrap bootstrap =
        RecoveryProcessBootstrap::make(transactionId, RecoveryIsolationPurpose::restorePersonal, mainEndpoint);
    RecoveryProcessHello hello = RecoveryProcessHello::make(bootstrap, helperEndpoint);
};

// Changes the first occurrence only. A text that is not found fails the test by name, since the
// unchanged document would otherwise be decoded and give a misleading result.
std::string replaced(const Bytes& document, const std::string& from, const std::string& to) {
    std::string text(document.begin(), document.end());
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(RecoveryProcessHandshake, BothSidesDeriveTheSameTwoDistinctKeys) {
    Handshake h;
    const RecoveryProcessHello decoded = RecoveryProcessHello::decodeCanonical(h.hello.canonicalData(), h.bootstrap);
    EXPECT_EQ(decoded, h.hello);
    EXPECT_EQ(RecoveryProcessBootstrap::decodeCanonical(h.bootstrap.canonicalData()), h.bootstrap);
    // The main side uses the hello as decoded from bytes and the helper the one it made, as in a
    // real run. Matching keys therefore also show that nothing the derivation uses is lost in the
    // encoding.
    const RecoveryProcessSession main(RecoveryProcessRole::main, h.mainEndpoint, h.bootstrap, decoded);
    const RecoveryProcessSession helper(RecoveryProcessRole::helper, h.helperEndpoint, h.bootstrap, h.hello);
    using D = RecoveryProcessDirection;
    EXPECT_TRUE(main.keyOf(D::mainToHelper).equals(helper.keyOf(D::mainToHelper)));
    EXPECT_TRUE(main.keyOf(D::helperToMain).equals(helper.keyOf(D::helperToMain)));
    EXPECT_FALSE(main.keyOf(D::mainToHelper).equals(main.keyOf(D::helperToMain)));
    EXPECT_EQ(main.handshakeDigest(), RecoveryVaultCrypto::digest(h.hello.canonicalData()));

    RecoveryProcessHello otherNonce = h.hello;
    // One changed bit in the helper's nonce has to change the digest and both keys, so the keys
    // depend on the exact hello and not just on the two key pairs.
    otherNonce.helperNonce[0] ^= 1;
    const RecoveryProcessSession changed(RecoveryProcessRole::main, h.mainEndpoint, h.bootstrap, otherNonce);
    EXPECT_NE(changed.handshakeDigest(), main.handshakeDigest());
    EXPECT_FALSE(changed.keyOf(D::mainToHelper).equals(main.keyOf(D::mainToHelper)));
    EXPECT_FALSE(changed.keyOf(D::helperToMain).equals(main.keyOf(D::helperToMain)));

    // The role and the endpoint have to fit together. A main session needs the endpoint whose
    // public part is in the bootstrap, a helper session the one in the hello; with the endpoints
    // exchanged, both are refused.
    EXPECT_EQ(channelFailureOf([&] { RecoveryProcessSession(RecoveryProcessRole::main, h.helperEndpoint, h.bootstrap, h.hello); }),
              Case::wrongBinding);
    EXPECT_EQ(channelFailureOf([&] { RecoveryProcessSession(RecoveryProcessRole::helper, h.mainEndpoint, h.bootstrap, h.hello); }),
              Case::wrongBinding);
}

TEST(RecoveryProcessHandshake, TransactionIdsFollowTheCharacterRule) {
    const RecoveryProcessEndpoint endpoint;
    const auto made = [&](const std::string& id) {
        return channelFailureOf([&] { (void)RecoveryProcessBootstrap::make(id, RecoveryIsolationPurpose::createPhrase, endpoint); });
    };
    EXPECT_EQ(made(transactionId), std::nullopt);
    // Length and prefix are right here, so the capital letters alone are the reason for the
    // refusal.
    EXPECT_EQ(made("txn_0123456789ABCDEF0123456789abcdef"), Case::invalidDocument);
    EXPECT_EQ(made(transactionId + "0"), Case::invalidDocument);
    // Still 36 characters long like a valid id: the prefix lost a letter and the rest gained one.
    // That leaves the prefix as the reason, not the length.
    EXPECT_EQ(made("tx_00123456789abcdef0123456789abcdef"), Case::invalidDocument);
    // An Arabic-Indic digit three is a numeric character.
    EXPECT_EQ(made("txn_0123456789abcdef0123456789abcde\u0663"), std::nullopt);
}

// A restore's bootstrap may carry the newest head this computer knows; without one it is the
// document it always was, which a helper of this build still reads.
TEST(RecoveryProcessHandshake, ARestoreBootstrapCarriesTheKnownHeadAndOneWithoutItReadsAsBefore) {
    const RecoveryProcessEndpoint endpoint;
    const RecoveryProcessBootstrap plain =
        RecoveryProcessBootstrap::make(transactionId, RecoveryIsolationPurpose::restorePersonal, endpoint);
    // Written out by hand with sorted keys and no spaces, so the comparison below is byte for
    // byte. An absent head has to be left out of the document entirely; a null or empty field
    // would change these bytes.
    const std::string earlierForm = "{\"mainNonce\":\"" + Base64URL::encode(endpoint.nonce()) + "\",\"mainPublicKey\":\"" +
                                    Base64URL::encode(endpoint.publicKey()) +
                                    "\",\"purpose\":\"restore-personal\",\"schemaVersion\":\"vantle.recovery-process-bootstrap.v1\","
                                    "\"transactionId\":\"" +
                                    transactionId + "\"}";
    EXPECT_EQ(plain.canonicalData(), bytesOf(earlierForm));
    EXPECT_EQ(RecoveryProcessBootstrap::decodeCanonical(bytesOf(earlierForm)).lastSeenHead, std::nullopt);

    const RecoveryKnownVaultHead known{"vault_" + std::string(32, 'c'), {7, "sha256:" + std::string(64, 'd')}};
    const RecoveryProcessBootstrap carrying =
        RecoveryProcessBootstrap::make(transactionId, RecoveryIsolationPurpose::restorePersonal, endpoint, known);
    EXPECT_EQ(RecoveryProcessBootstrap::decodeCanonical(carrying.canonicalData()), carrying);
    EXPECT_EQ(RecoveryProcessBootstrap::decodeCanonical(carrying.canonicalData()).lastSeenHead, known);

    const Bytes carried = carrying.canonicalData();
    const std::string text(carried.begin(), carried.end());
    // Each pair breaks one thing: generation zero, a string for a number, a missing generation,
    // two wrong prefixes, and a head in an enrollment. The pattern that removes the generation
    // takes its comma along, so the text stays valid JSON and the refusal comes from the missing
    // field.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"\"generation\":7", "\"generation\":0"},
                                                                                   {"\"generation\":7", "\"generation\":\"7\""},
                                                                                   {"\"generation\":7,", ""},
                                                                                   {"vault_", "vault-"},
                                                                                   {"sha256:", "sha1:"},
                                                                                   {"restore-personal", "enroll-personal"}}) {
        EXPECT_EQ(channelFailureOf([&] { (void)RecoveryProcessBootstrap::decodeCanonical(bytesOf(replaced(bytesOf(text), from, to))); }),
                  Case::invalidDocument)
            << from;
    }
    // make() applies the same rule as decoding: a known head belongs to a restore, so it cannot
    // even be written into a bootstrap for enrollment.
    EXPECT_EQ(channelFailureOf(
                  [&] { (void)RecoveryProcessBootstrap::make(transactionId, RecoveryIsolationPurpose::enrollPersonal, endpoint, known); }),
              Case::invalidDocument);

    // The folder the person named with --vault, with or without the head.
    for (const std::optional<RecoveryKnownVaultHead>& head : {std::optional<RecoveryKnownVaultHead>(), std::optional(known)}) {
        const RecoveryProcessBootstrap named = RecoveryProcessBootstrap::make(transactionId, RecoveryIsolationPurpose::restorePersonal,
                                                                              endpoint, head, "/media/you/USB1/Vantle Backup");
        EXPECT_EQ(RecoveryProcessBootstrap::decodeCanonical(named.canonicalData()), named);
        EXPECT_EQ(RecoveryProcessBootstrap::decodeCanonical(named.canonicalData()).chosenVault, "/media/you/USB1/Vantle Backup");
    }
    // The folder is refused for four reasons: a purpose other than restore, a path that does not
    // start with "/", a control character inside it, and a length of 1,025 bytes (the slash and
    // 1,024 letters).
    for (const auto& [purpose, folder] : std::vector<std::pair<RecoveryIsolationPurpose, std::string>>{
             {RecoveryIsolationPurpose::enrollPersonal, "/media/you/USB1"},
             {RecoveryIsolationPurpose::restorePersonal, "media/you/USB1"},
             {RecoveryIsolationPurpose::restorePersonal, "/media/you/\nUSB1"},
             {RecoveryIsolationPurpose::restorePersonal, "/" + std::string(1024, 'a')}}) {
        EXPECT_EQ(channelFailureOf([&] { (void)RecoveryProcessBootstrap::make(transactionId, purpose, endpoint, std::nullopt, folder); }),
                  Case::invalidDocument)
            << folder.substr(0, 40);
    }
}

TEST(RecoveryProcessHandshake, RefusesBootstrapsAndHellosThatDoNotHold) {
    Handshake h;
    const Bytes bootstrap = h.bootstrap.canonicalData();
    const auto bootstrapFailure = [](const std::string& text) {
        return channelFailureOf([&] { (void)RecoveryProcessBootstrap::decodeCanonical(bytesOf(text)); });
    };
    EXPECT_EQ(bootstrapFailure(replaced(bootstrap, "restore-personal", "teardown-complete")), Case::invalidDocument);
    EXPECT_EQ(bootstrapFailure(replaced(bootstrap, "restore-personal", "Restore-personal")), Case::invalidDocument);
    const std::string nonce = Base64URL::encode(h.bootstrap.mainNonce);
    // Nonces are written without padding, so a trailing "=" is refused although it would not
    // change the bytes. In the next check, 42 characters carry only 31 whole bytes, one short of a
    // 32-byte nonce, which takes 43.
    EXPECT_EQ(bootstrapFailure(replaced(bootstrap, nonce, nonce + "=")), Case::invalidDocument);
    EXPECT_EQ(bootstrapFailure(replaced(bootstrap, nonce, nonce.substr(0, 42))), Case::invalidDocument);
    // 65 bytes that are not a point on the curve.
    Bytes offCurve(65, 0x01);
    // 0x04 marks an uncompressed point, and 65 bytes is its right length for P-256. The value has
    // the correct shape, so it takes the check against the curve to refuse it.
    offCurve[0] = 0x04;
    const std::string key = Base64URL::encode(h.bootstrap.mainPublicKey);
    EXPECT_EQ(bootstrapFailure(replaced(bootstrap, key, Base64URL::encode(offCurve))), Case::invalidDocument);
    // One leading space keeps the JSON readable but not canonical. The strict parser refuses this
    // itself, hence the contract error with its text instead of a channel error.
    EXPECT_EQ(contractFailureOf(
                  [&] { (void)RecoveryProcessBootstrap::decodeCanonical(bytesOf(" " + std::string(bootstrap.begin(), bootstrap.end()))); }),
              "The strict JSON document is not in canonical form");

    const Bytes hello = h.hello.canonicalData();
    const auto helloFailure = [&](const std::string& text) {
        return channelFailureOf([&] { (void)RecoveryProcessHello::decodeCanonical(bytesOf(text), h.bootstrap); });
    };
    const std::string helperNonce = Base64URL::encode(h.hello.helperNonce);
    const Bytes shortNonce(h.hello.helperNonce.begin(), h.hello.helperNonce.begin() + 31);
    // Fields that do not hold in a hello end with wrongBinding, while the same kinds of mistakes
    // in a bootstrap end with invalidDocument. Keep the two apart when adding cases.
    EXPECT_EQ(helloFailure(replaced(hello, helperNonce, Base64URL::encode(shortNonce))), Case::wrongBinding);
    std::string upper = h.hello.bootstrapDigest;
    // Starts at 7 to leave a prefix as long as "sha256:" alone, so just the hexadecimal part is
    // put in capitals.
    for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    // A digest made of decimal digits alone has no capitals to differ by. The document would then
    // be unchanged and decode, so the check is left out.
    if (upper != h.hello.bootstrapDigest) {
        EXPECT_EQ(helloFailure(replaced(hello, h.hello.bootstrapDigest, upper)), Case::wrongBinding);
    }
    const std::string helperKey = Base64URL::encode(h.hello.helperPublicKey);
    EXPECT_EQ(helloFailure(replaced(hello, helperKey, Base64URL::encode(offCurve))), Case::wrongBinding);
    const Handshake other;
    // This hello is valid in itself but answers another bootstrap. The two handshakes use
    // different endpoints, so the digest it carries does not match.
    EXPECT_EQ(channelFailureOf([&] { (void)RecoveryProcessHello::decodeCanonical(hello, other.bootstrap); }), Case::wrongBinding);
}

TEST(RecoveryProcessHandshake, TheBootstrapLimitIsItsParsersLimit) {
    Handshake h;
    const Bytes bootstrap = h.bootstrap.canonicalData();
    const auto padded = [&](std::size_t total) {
        // Extra spaces before the document: refused as not canonical within the limit, as
        // oversized beyond it.
        return std::string(total - bootstrap.size(), ' ') + std::string(bootstrap.begin(), bootstrap.end());
    };
    // 4096 bytes are still within the limit and 4097 are not. The different messages show that the
    // size is checked before the canonical form.
    EXPECT_EQ(contractFailureOf([&] { (void)RecoveryProcessBootstrap::decodeCanonical(bytesOf(padded(4096))); }),
              "The strict JSON document is not in canonical form");
    EXPECT_EQ(contractFailureOf([&] { (void)RecoveryProcessBootstrap::decodeCanonical(bytesOf(padded(4097))); }),
              "The strict JSON document is empty or oversized");
}

// ---- Envelopes and frames ----

TEST(RecoveryProcessSession, SequencesCountPerDirectionAndFailuresChangeNothing) {
    Handshake h;
    RecoveryProcessSession main(RecoveryProcessRole::main, h.mainEndpoint, h.bootstrap, h.hello);
    RecoveryProcessSession helper(RecoveryProcessRole::helper, h.helperEndpoint, h.bootstrap, h.hello);
    const RecoveryProcessEnvelope first = main.seal(bytesOf("one"), Kind::completion);
    const RecoveryProcessEnvelope second = main.seal(bytesOf("two"), Kind::completion);
    EXPECT_EQ(first.sequence, 0);
    EXPECT_EQ(second.sequence, 1);
    // A session does not open what it sealed itself, whatever the sequence number says.
    EXPECT_EQ(channelFailureOf([&] { (void)main.open(first); }), Case::wrongDirection);
    RecoveryProcessEnvelope tampered = first;
    tampered.ciphertext[0] ^= 1;
    EXPECT_EQ(channelFailureOf([&] { (void)helper.open(tampered); }), Case::authenticationFailed);
    RecoveryProcessEnvelope otherKind = first;
    otherKind.kind = Kind::phraseRoot;
    // The altered envelope is encoded and decoded again and still reads as a document, so the
    // changed kind is caught by authentication. A changed purpose is caught by comparison with the
    // session instead, hence wrongBinding below.
    EXPECT_EQ(channelFailureOf([&] { (void)helper.open(RecoveryProcessEnvelope::decodeCanonical(otherKind.canonicalData())); }),
              Case::authenticationFailed);
    RecoveryProcessEnvelope otherPurpose = first;
    otherPurpose.purpose = RecoveryIsolationPurpose::createPhrase;
    EXPECT_EQ(channelFailureOf([&] { (void)helper.open(otherPurpose); }), Case::wrongBinding);
    // Still opens after three failed attempts on altered copies of it. A failure must not advance
    // the receive counter, or one bad envelope would shut out the genuine one with the same
    // number.
    EXPECT_TRUE(helper.open(RecoveryProcessEnvelope::decodeCanonical(first.canonicalData())).equals(bytesOf("one")));
    EXPECT_TRUE(helper.open(second).equals(bytesOf("two")));

    EXPECT_EQ(channelFailureOf([&] { (void)main.seal(Bytes(RecoveryProcessEnvelope::maximumPlaintextBytes + 1), Kind::inventory); }),
              Case::oversized);
    const RecoveryProcessEnvelope largest = main.seal(Bytes(RecoveryProcessEnvelope::maximumPlaintextBytes), Kind::inventory);
    // The refused oversized plaintext used no number: "one" and "two" took 0 and 1, and this one
    // gets 2. Otherwise the other side would wait for a number that is never sent.
    EXPECT_EQ(largest.sequence, 2);
    EXPECT_LE(static_cast<std::int64_t>(largest.canonicalData().size()), RecoveryProcessEnvelope::maximumCanonicalBytes);

    // An empty plaintext seals, but its envelope's empty ciphertext text does not read.
    const Bytes empty = main.seal({}, Kind::completion).canonicalData();
    EXPECT_EQ(channelFailureOf([&] { (void)RecoveryProcessEnvelope::decodeCanonical(empty); }), Case::invalidDocument);
    const std::string negative = replaced(first.canonicalData(), "\"sequence\":0", "\"sequence\":-1");
    EXPECT_EQ(channelFailureOf([&] { (void)RecoveryProcessEnvelope::decodeCanonical(bytesOf(negative)); }), Case::invalidDocument);
}

TEST(RecoveryProcessFrameDecoder, ReadsFramesFromAnyChunksWithinItsLimits) {
    const Bytes one = RecoveryProcessFrameDecoder::frame(bytesOf("first"));
    const Bytes two = RecoveryProcessFrameDecoder::frame(bytesOf("second"));
    // A frame is a four-byte big-endian length followed by the body, and the length does not count
    // the header itself: 5 for "first".
    EXPECT_EQ(one, (Bytes{0, 0, 0, 5, 'f', 'i', 'r', 's', 't'}));
    {
        RecoveryProcessFrameDecoder decoder;
        // Feeds the first eight of nine bytes one at a time. Neither a partial header nor a
        // partial body may produce a frame; the ninth byte completes it.
        for (std::size_t i = 0; i + 1 < one.size(); ++i) EXPECT_TRUE(decoder.append(ByteView(&one[i], 1)).empty());
        EXPECT_EQ(decoder.append(ByteView(&one.back(), 1)), std::vector<Bytes>{bytesOf("first")});
        EXPECT_NO_THROW(decoder.finish());
    }
    {
        RecoveryProcessFrameDecoder decoder;
        Bytes both = one;
        both.insert(both.end(), two.begin(), two.end());
        EXPECT_EQ(decoder.append(both), (std::vector<Bytes>{bytesOf("first"), bytesOf("second")}));
        (void)decoder.append(ByteView(two.data(), 3));
        // Three bytes of a header are waiting after two complete frames. append() accepts them
        // since more may come, and it is finish() that reports the input as cut off.
        EXPECT_EQ(channelFailureOf([&] { decoder.finish(); }), Case::truncatedFrame);
    }
    EXPECT_EQ(channelFailureOf([] { (void)RecoveryProcessFrameDecoder::frame({}); }), Case::oversized);
    // A length of zero is refused on reading just as an empty body is on writing, so an empty
    // frame exists in neither direction.
    EXPECT_EQ(channelFailureOf([] { RecoveryProcessFrameDecoder().append(Bytes{0, 0, 0, 0}); }), Case::oversized);
    EXPECT_EQ(channelFailureOf([] { RecoveryProcessFrameDecoder().append(Bytes{0, 0xc0, 0, 1}); }), Case::oversized);
    Bytes largest = RecoveryProcessFrameDecoder::frame(Bytes(RecoveryProcessFrameDecoder::maximumFrameBytes, 'x'));
    {
        RecoveryProcessFrameDecoder decoder;
        EXPECT_EQ(decoder.append(largest).size(), 1u);
    }
    largest.push_back(0);
    // The largest frame passes alone, but one more byte in the same append is refused, although
    // small frames may share a chunk. The limit thus also covers how much one call hands over, not
    // only the length in the header.
    EXPECT_EQ(channelFailureOf([&] { RecoveryProcessFrameDecoder().append(largest); }), Case::oversized);
}

// A phrase recorded for an archive: the request names the archive's recipients, and only a root
// whose own key id (a version 1 archive) or recipient key id (version 2) is one of them is wanted.
TEST(RecoveryProcessPayloads, APhraseRequestForAnArchiveAcceptsOnlyARootThatOpensIt) {
    const Bytes right(32, 0x11), other(32, 0x22);
    const std::string v1 = PhraseFolderCrypto::rootKeyId(right);
    const std::string v2 = RecipientKeyCrypto::publicKey(right).keyId();
    const std::string elsewhere = RecipientKeyCrypto::publicKey(other).keyId();
    // One root can be named by either id, so each is tried alone. The 31-byte root below uses the
    // same byte value as the right one and is still refused.
    for (const std::string& opening : {v1, v2}) {
        RecoveryProcessPhraseRequestPayload request{PhraseRootDomain::personal(), {opening}};
        const RecoveryProcessPhraseRequestPayload read = RecoveryProcessPhraseRequestPayload::decodeCanonical(request.canonicalData());
        EXPECT_EQ(read, request);
        EXPECT_TRUE(read.accepts(right));
        EXPECT_FALSE(read.accepts(other));
        EXPECT_FALSE(read.accepts(Bytes(31, 0x11)));
    }
    RecoveryProcessPhraseRequestPayload several{PhraseRootDomain("acme-app"), {elsewhere, v2}};
    // The order of the ids depends on their digests and cannot be written down in advance. Without
    // sorting, canonicalData() might refuse the list.
    std::sort(several.openingKeyIds.begin(), several.openingKeyIds.end());
    EXPECT_TRUE(RecoveryProcessPhraseRequestPayload::decodeCanonical(several.canonicalData()).accepts(other));
    // A request that names nothing takes any root, and is written as it always was.
    const RecoveryProcessPhraseRequestPayload any{PhraseRootDomain::personal()};
    EXPECT_TRUE(any.accepts(other));
    const Bytes anyBytes = any.canonicalData();
    EXPECT_EQ(std::string(anyBytes.begin(), anyBytes.end()).find("openingKeyIds"), std::string::npos);

    // Unsorted, repeated or malformed lists are refused both ways.
    std::vector<std::string> unsorted = {v1, v2};
    // Sorting through reverse iterators gives descending order, which is wrong whichever of the
    // two ids is the greater.
    std::sort(unsorted.rbegin(), unsorted.rend());
    EXPECT_EQ(channelFailureOf([&] {
                  (void)RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal(), unsorted}.canonicalData();
              }),
              Case::invalidDocument);
    EXPECT_EQ(channelFailureOf([&] {
                  (void)RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal(), {v1, v1}}.canonicalData();
              }),
              Case::invalidDocument);
    // These are written by hand because make-side checks would stop them earlier: an empty list,
    // an id too short for a digest, and a number in place of a string. A request without ids has
    // to leave the field out, so "[]" is not a second way to say the same.
    for (
        const std::string& document :
        {std::string(
             R"({"domainIdentifier":"personal","domainKind":"personal","openingKeyIds":[],"schemaVersion":"vantle.recovery-process-phrase-request.v1"})"),
         std::string(
             R"({"domainIdentifier":"personal","domainKind":"personal","openingKeyIds":["sha256:00"],"schemaVersion":"vantle.recovery-process-phrase-request.v1"})"),
         std::string(
             R"({"domainIdentifier":"personal","domainKind":"personal","openingKeyIds":[1],"schemaVersion":"vantle.recovery-process-phrase-request.v1"})")})
        EXPECT_EQ(channelFailureOf([&] { (void)RecoveryProcessPhraseRequestPayload::decodeCanonical(bytesOf(document)); }),
                  Case::invalidDocument)
            << document;
}

}  // namespace
}  // namespace vantle
