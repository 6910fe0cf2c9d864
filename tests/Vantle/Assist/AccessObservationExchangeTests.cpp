// Access observations end to end between two devices: the responder's emitter makes the signed
// documents from a real access request, and the requester's processor judges them against its
// pending request. Each table row is one situation.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AccessObservationEmitter.h"
#include "Vantle/Assist/OutboundAccessObservationProcessor.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <regex>

namespace vantle {
namespace {

using namespace assisttest;
using Event = AccessObservationEvent;
using ErrorCase = AccessObservationError::Case;
namespace ObservationProcessor = OutboundAccessObservationProcessor;

// Two devices and one settable clock. Documents are made through emit at the time in clock, while
// process is given its own time, so a test can judge a document at any age.
class AccessObservationExchangeTest : public ::testing::Test {
protected:
    DeviceIdentity requester;
    DeviceIdentity responder;
    std::int64_t clock = base;
    // Each nonce is filled with the next number, so two documents made at the same time still
    // differ, and equal bytes mean a document was resent, not made again.
    std::uint8_t nonceFill = 1;
    PendingOutboundAccessRequest pending = pendingRequest(requester, responder, "r1", at(base - 100));

    // The lambdas hold this and read clock and nonceFill when the emitter calls them, so moving
    // clock moves every emitter already made. An emitter must not outlive the fixture.
    AccessObservationEmitter emitter(std::optional<std::string> version = "1.4.0") {
        return AccessObservationEmitter(
            std::move(version), [this] { return at(clock); }, [this] { return Bytes(32, nonceFill++); });
    }
    Bytes emit(AccessObservationEmitter& from, Event event, const PendingOutboundAccessRequest& about) {
        return from.document(event, about.request, BridgeJSON::canonicalData(about.request.toJSON()), responder);
    }
    // Leaves into as it is and returns the updated request, so tests chain calls by passing on the
    // result. The key is fixed to the responder's; a case with another key calls the processor
    // directly.
    PendingOutboundAccessRequest process(const Bytes& document, const PendingOutboundAccessRequest& into, std::int64_t now,
                                         std::string_view minimum = "1.0.0") {
        return ObservationProcessor::process(document, into, responder.publicKey(), minimum, at(now));
    }
    // Errors of another type pass through and fail the test. When the call throws nothing, the
    // failure is already recorded and the value returned merely completes the function, so a row
    // expecting invalidDocument cannot pass by accident.
    static ErrorCase refusal(const std::function<void()>& call) {
        try {
            call();
        } catch (const AccessObservationError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no access observation error";
        return ErrorCase::invalidDocument;
    }
};

TEST_F(AccessObservationExchangeTest, TheEmitterResendsOneDocumentPerRequestAndEventUntilThatRequestIsCleared) {
    AccessObservationEmitter responderApp = emitter();
    EXPECT_TRUE(std::regex_match(responderApp.appInstanceId(), std::regex("^appinst_[0-9a-f]{32}$")));
    EXPECT_NE(responderApp.appInstanceId(), emitter().appInstanceId()) << "each run is its own instance";

    const PendingOutboundAccessRequest r10 = pendingRequest(requester, responder, "r10", at(base - 100));
    const Bytes first = emit(responderApp, Event::requestFetched, pending);
    const Bytes other = emit(responderApp, Event::requestFetched, r10);
    // A document made again now would carry base + 5 and a new nonce, so the equal bytes below
    // show that the stored one was sent.
    clock += 5;
    EXPECT_EQ(emit(responderApp, Event::requestFetched, pending), first) << "same time, nonce and id";
    EXPECT_NE(emit(responderApp, Event::appPresentationEvent, pending), first);

    // Request ids carry their kind's prefix ("access-v2-r1"); "…r10" starts with "…r1".
    ASSERT_TRUE(r10.request.id.starts_with(pending.request.id));
    responderApp.clear(pending.request.id);
    const Bytes remade = emit(responderApp, Event::requestFetched, pending);
    EXPECT_NE(remade, first);
    EXPECT_EQ(AccessObservation::decodeCanonical(remade).observedAt(), base + 5);
    EXPECT_EQ(emit(responderApp, Event::requestFetched, r10), other) << "clearing r1 keeps the entries of r10";

    // The document is this device's, about exactly this request.
    const AccessObservation read = AccessObservation::decodeCanonical(first);
    EXPECT_EQ(read.requestId(), pending.request.id);
    EXPECT_EQ(read.groupId(), pending.request.groupId);
    EXPECT_EQ(read.requesterDeviceId(), requester.publicKey().keyID());
    EXPECT_EQ(read.recipientDeviceId(), responder.publicKey().keyID());
    EXPECT_EQ(read.appVersion(), "1.4.0");
    // The document was made at base, before the clock moved, so it lives 600 seconds.
    EXPECT_EQ(read.expiresAt(), base + 600);
}

TEST_F(AccessObservationExchangeTest, AnEmitterWithoutAnAppVersionRefusesAndCachesNothing) {
    AccessObservationEmitter unversioned = emitter(std::nullopt);
    // The second attempt would return a document if the first had left one stored.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(refusal([&] { emit(unversioned, Event::requestFetched, pending); }), ErrorCase::invalidDocument);
}

TEST_F(AccessObservationExchangeTest, TheProcessorRecordsTheFetchThenThePresentationInOrderAndOnce) {
    AccessObservationEmitter responderApp = emitter();
    const Bytes fetched = emit(responderApp, Event::requestFetched, pending);
    // The fetch made at base expires at base + 600, the presentation made at base + 590 at base +
    // 1190. So at base + 650 below only the fetch is out of date.
    clock += 590;
    const Bytes presented = emit(responderApp, Event::appPresentationEvent, pending);

    // One second after it was made the presentation is far from expiry; it is refused because
    // pending has no fetch on record.
    EXPECT_EQ(refusal([&] { process(presented, pending, base + 591); }), ErrorCase::outOfOrder) << "presentation before fetch";

    const PendingOutboundAccessRequest afterFetch = process(fetched, pending, base + 1);
    ASSERT_TRUE(afterFetch.observationState);
    // The time recorded is the document's own, base, not base + 1 when it was processed.
    EXPECT_EQ(afterFetch.observationState->peerFetchedAt, at(base));
    EXPECT_FALSE(afterFetch.observationState->appPresentationEventAt);
    EXPECT_EQ(afterFetch.observationState->appInstanceId, responderApp.appInstanceId());
    EXPECT_EQ(afterFetch.observationState->appVersion, "1.4.0");
    EXPECT_EQ(process(fetched, afterFetch, base + 2), afterFetch) << "the same document again changes nothing";

    // The fetch has expired by now; replayed at its own time it still counts, and only the new
    // document is judged at the current time.
    const PendingOutboundAccessRequest afterBoth = process(presented, afterFetch, base + 650);
    ASSERT_TRUE(afterBoth.observationState);
    EXPECT_EQ(afterBoth.observationState->peerFetchedAt, at(base));
    EXPECT_EQ(afterBoth.observationState->appPresentationEventAt, at(base + 590));
    EXPECT_EQ(afterBoth.observationState->canonicalDocuments, (std::vector<Bytes>{fetched, presented}));
    // Clearing the state on a copy leaves the other fields to compare with pending, which has no
    // state recorded yet.
    PendingOutboundAccessRequest rest = afterBoth;
    rest.observationState.reset();
    PendingOutboundAccessRequest before = pending;
    EXPECT_EQ(rest, before) << "nothing but the observation state changes";
}

TEST_F(AccessObservationExchangeTest, ARestartedResponderIsHeardOnlyOnceEveryDocumentOfItsOldInstanceHasExpired) {
    AccessObservationEmitter oldRun = emitter("1.4.0");
    const PendingOutboundAccessRequest heard = process(emit(oldRun, Event::requestFetched, pending), pending, base);
    clock += 10;
    const PendingOutboundAccessRequest seen = process(emit(oldRun, Event::appPresentationEvent, pending), heard, base + 10);

    clock = base + 300;
    AccessObservationEmitter newRun = emitter("1.5.0");
    const Bytes newFetch = emit(newRun, Event::requestFetched, pending);
    // The old instance's presentation expires at base + 610.
    EXPECT_EQ(refusal([&] { process(newFetch, seen, base + 609); }), ErrorCase::scopeMismatch);
    clock = base + 700;
    AccessObservationEmitter laterRun = emitter("1.5.0");
    // All documents of the old instance have expired, so what is refused here is the event. With
    // an earlier instance on record the case is scopeMismatch, where a request with no record
    // gives outOfOrder.
    EXPECT_EQ(refusal([&] { process(emit(laterRun, Event::appPresentationEvent, pending), seen, base + 700); }), ErrorCase::scopeMismatch)
        << "a new instance must start with a fetch";

    const PendingOutboundAccessRequest restarted = process(emit(laterRun, Event::requestFetched, pending), seen, base + 700);
    ASSERT_TRUE(restarted.observationState);
    EXPECT_EQ(restarted.observationState->appInstanceId, laterRun.appInstanceId());
    EXPECT_EQ(restarted.observationState->appVersion, "1.5.0");
    EXPECT_EQ(restarted.observationState->peerFetchedAt, at(base + 700));
    EXPECT_FALSE(restarted.observationState->appPresentationEventAt) << "the old instance's times are dropped";
    EXPECT_EQ(restarted.observationState->canonicalDocuments.size(), 1u);
}

TEST_F(AccessObservationExchangeTest, DocumentsFromTheWrongDeviceRequestOrVersionAreRefused) {
    DeviceIdentity stranger;
    AccessObservationEmitter responderApp = emitter("1.4.0");
    const Bytes fetched = emit(responderApp, Event::requestFetched, pending);
    const PendingOutboundAccessRequest otherRequest = pendingRequest(requester, responder, "r2", at(base - 100));
    // This request names the stranger while process still passes the responder's key; the first
    // row below is the reverse, with the right request and the stranger's key. Either mismatch
    // alone must refuse.
    PendingOutboundAccessRequest otherResponder = pending;
    otherResponder.responderDeviceKeyId = stranger.publicKey().keyID();

    struct Case {
        const char* situation;
        std::function<void()> call;
        ErrorCase expected;
    };
    // Each row changes one thing from a call that is accepted at base. The expiry time itself is
    // already too late: made at base, the document is refused at exactly base + 600. A minimum of
    // 1.5 has only two parts and is refused as unreadable, not compared with 1.4.0.
    const std::vector<Case> cases = {
        {"the responder key is another device's",
         [&] { ObservationProcessor::process(fetched, pending, stranger.publicKey(), "1.0.0", at(base)); }, ErrorCase::invalidDocument},
        {"the pending request names another responder", [&] { process(fetched, otherResponder, base); }, ErrorCase::invalidDocument},
        {"the document is about another request", [&] { process(fetched, otherRequest, base); }, ErrorCase::scopeMismatch},
        {"the responder's app is older than ours", [&] { process(fetched, pending, base, "1.5.0"); }, ErrorCase::appVersionDowngrade},
        {"the document has expired", [&] { process(fetched, pending, base + 600); }, ErrorCase::expired},
        {"the minimum version does not read", [&] { process(fetched, pending, base, "1.5"); }, ErrorCase::invalidDocument},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.call), c.expected) << c.situation;
}

TEST(AccessObservationEmitterVersion, TheAppVersionIsTheBundlesShortVersionStringOrNothing) {
    testing::TemporaryFolder folder("vt-emitter-bundle");
    const std::filesystem::path bundle = folder.path() / "Vantle.app";
    // Contents exists without the file, so the first check meets a missing Info.plist, not a
    // missing folder.
    std::filesystem::create_directories(bundle / "Contents");
    EXPECT_EQ(AccessObservationEmitter::appVersionOfBundle(bundle), std::nullopt) << "no Info.plist";
    // Each body goes into a plist that otherwise stays the same and keeps CFBundleIdentifier, so
    // only the version entry decides the answer, even when body is empty.
    auto plist = [&](const std::string& body) {
        writeText(bundle / "Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.vantle.app</string>)" +
                                                      body + "</dict></plist>\n");
    };
    plist("<key>CFBundleShortVersionString</key><string>2.3.4</string>");
    EXPECT_EQ(AccessObservationEmitter::appVersionOfBundle(bundle), "2.3.4");
    plist("<key>CFBundleShortVersionString</key><integer>2</integer>");
    EXPECT_EQ(AccessObservationEmitter::appVersionOfBundle(bundle), std::nullopt) << "not text";
    plist("");
    EXPECT_EQ(AccessObservationEmitter::appVersionOfBundle(bundle), std::nullopt) << "no such key";
}

}  // namespace
}  // namespace vantle
