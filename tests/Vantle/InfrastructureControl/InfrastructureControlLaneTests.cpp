// The six infrastructure-control lanes as the app runs them, over a software TPM, a stand-in
// protected state (which holds the receipt log), a temporary home, a scripted device owner and the
// request on a scripted stdin: their documents and statuses, usage errors that touch nothing, the
// stdin bounds, the receipt kept before the authorization is shown, lines planted at the log's old
// place in the home never read, and each lane's refusal without a TPM.

#include "TPMIdentityFixture.h"
#include "support/FileContents.h"

#include "Vantle/InfrastructureControl/InfrastructureControlLane.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRecoveryGate.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>

namespace vantle {
namespace {

namespace Lane = InfrastructureControlLane;

// Tests drive Lane::perform in this process through a Context whose callbacks note what was used:
// stores for the identity store, reads for stdin, owner->reasons for prompts. A test shows that a
// lane left something alone by finding its record empty or unchanged.
class InfrastructureControlLanes : public testing::TPMIdentityTest {
protected:
    void SetUp() override {
        TPMIdentityTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be looked for here too; otherwise the home would be made and overridden for a test that
        // will not run.
        if (IsSkipped() || HasFatalFailure()) return;
        home = std::make_unique<testing::TemporaryFolder>("vt-infra-home");
        TestHooks::setHomeOverride(home->path());
    }
    // Runs after a skipped SetUp as well, where clearing an override that was never set changes
    // nothing. The override goes before the home folder it points to is destroyed.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    // The callbacks capture the fixture, so a context must not outlive its test. An empty tcti
    // means the fixture's software TPM.
    Lane::Context context(std::string tcti = {}) {
        Lane::Context c;
        // Notes the request before making the store, so an empty stores vector shows that the lane
        // never asked for one.
        c.store = [this, tcti](bool prompting) {
            stores.push_back(prompting);
            return store(tcti);
        };
        // Hands over one queued chunk for each call. Once the queue is empty every further call
        // returns empty Bytes, which stands for the end of stdin.
        c.readChunk = [this] {
            ++reads;
            if (input.empty()) return Bytes();
            Bytes chunk = std::move(input.front());
            input.pop_front();
            return chunk;
        };
        c.callerName = [this] { return caller; };
        c.buildKind = [] { return PeerHealth::BuildKind::operatorBuild; };
        // The fixed time 2000 lies inside the window of requestFor with base 0, where the bundle
        // runs from 1000 to 100000 and its key may mint from 500 to 90000.
        c.now = [] { return std::int64_t{2000}; };
        c.receipts = InfrastructureControlAuthorizationReceiptStore();
        return c;
    }

    Lane::Outcome run(std::vector<std::string> arguments, std::string tcti = {}) { return Lane::perform(arguments, context(tcti)); }

    // Refusals and results alike are one JSON document ended by a newline, so this reads both
    // kinds.
    static nlohmann::json document(const Lane::Outcome& outcome) {
        EXPECT_FALSE(outcome.output.empty());
        EXPECT_EQ(outcome.output.back(), '\n');
        return BridgeJSON::decode(outcome.output);
    }
    // The placeholder makes a comparison fail with readable text when a document carries no
    // message.
    static std::string message(const Lane::Outcome& outcome) { return document(outcome).value("message", "<no message>"); }

    // Queues the bytes in chunks of at most 65536: 70000 bytes become one chunk of 65536 and one
    // of 4464. Empty bytes queue nothing. Chunks are added behind those already waiting, so
    // leftovers of an earlier run must be cleared first.
    void giveRequest(const Bytes& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += 65536)
            input.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 65536)));
    }

    // Creates the root with one scripted approval and returns its key id. It leaves one entry in
    // owner->reasons, which later counts have to include.
    std::string initialize() {
        owner->answers = {true};
        const Lane::Outcome made = run({std::string(Lane::initializeFlag)});
        EXPECT_EQ(made.status, 0) << stringOf(made.output);
        return document(made)["publicRoot"]["keyId"].get<std::string>();
    }

    // Reads through a new store object, so the result is what was persisted and not what the
    // lane's own object holds. The newest receipt comes first.
    static std::vector<InfrastructureControlAuthorizationReceipt> kept() {
        return InfrastructureControlAuthorizationReceiptStore().receipts();
    }

    std::unique_ptr<testing::TemporaryFolder> home;
    // Chunks that readChunk has still to deliver; a lane that stops early leaves the rest here.
    std::deque<Bytes> input;
    int reads = 0;
    // The prompting argument of each store request, in order.
    std::vector<bool> stores;
    // Read when the lane calls callerName, so a test changes it before run.
    std::string caller = "deploy-tool";
};

using testing::requestFor;

TEST_F(InfrastructureControlLanes, UsageErrorsTouchNothing) {
    // Covers repeated, unknown, missing, misplaced and surplus arguments. The 43-character ids
    // have the length of a real key id, so those rows fail on the shape of the command line and
    // not on the id.
    const std::vector<std::pair<std::vector<std::string>, std::string_view>> cases = {
        {{std::string(Lane::authorizeFlag), "--include-public-key", "--include-public-key"}, Lane::authorizeUsage},
        {{std::string(Lane::authorizeFlag), "--stdin"}, Lane::authorizeUsage},
        {{std::string(Lane::initializeFlag), "now"}, Lane::initializeUsage},
        {{std::string(Lane::publicKeyFlag), "--json"}, Lane::publicKeyUsage},
        {{std::string(Lane::proveFlag), "x"}, Lane::proveUsage},
        {{std::string(Lane::recoveryPlanFlag), "--current-pinned-root-key-id"}, Lane::recoveryPlanUsage},
        {{std::string(Lane::recoveryPlanFlag), std::string(43, 'A'), "--current-pinned-root-key-id"}, Lane::recoveryPlanUsage},
        {{std::string(Lane::recoveryPlanFlag), "--current-pinned-root-key-id", std::string(43, 'A'), "extra"}, Lane::recoveryPlanUsage},
        {{std::string(Lane::statusFlag), "--verbose"}, Lane::statusUsage},
    };
    // A request is waiting, so a lane that went on past its arguments would have something to
    // take.
    giveRequest(Bytes{'{', '}'});
    for (const auto& [arguments, usage] : cases) {
        const Lane::Outcome outcome = run(arguments);
        // Status 64 sets a usage error apart from the status 1 of a lane that started and refused.
        EXPECT_EQ(outcome.status, 64) << arguments.front();
        EXPECT_EQ(message(outcome), usage);
    }
    EXPECT_EQ(reads, 0) << "a usage error read stdin";
    EXPECT_TRUE(stores.empty()) << "a usage error reached the identity store";
    EXPECT_TRUE(owner->reasons.empty());
}

// The steps share one TPM and one stored identity, so their order matters: the checks without a
// root must come before initialize(), and the later ones need the root it makes.
TEST_F(InfrastructureControlLanes, InitializePrintAuthorizeProveStatusAndRecoveryPlanOnTheTPM) {
    // For the status lane a missing root is an ordinary answer with status 0; the two lanes below,
    // which need the root, end with status 1.
    const Lane::Outcome before = run({std::string(Lane::statusFlag)});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(document(before)["state"], "not-initialized");
    EXPECT_FALSE(document(before).contains("publicRoot"));
    for (std::string_view flag : {Lane::publicKeyFlag, Lane::proveFlag}) {
        const Lane::Outcome missing = run({std::string(flag)});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(message(missing), InfrastructureControlTPMIdentityStore::notInitializedSentence);
    }

    const std::string kid = initialize();
    // An approval stands ready, so the refusal cannot come from a missing answer. The count of
    // reasons further down shows that this second attempt did not prompt at all.
    owner->answers = {true};
    const Lane::Outcome again = run({std::string(Lane::initializeFlag)});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(message(again), InfrastructureControlTPMIdentityStore::alreadyExistsSentence);

    const nlohmann::json root = document(run({std::string(Lane::publicKeyFlag)}));
    EXPECT_EQ(root["keyId"], kid);
    EXPECT_EQ(root["protection"], "tpm2");
    EXPECT_EQ(root["schemaVersion"], "vantle.infrastructure-control-public-root/v1");

    const nlohmann::json status = document(run({std::string(Lane::statusFlag)}));
    EXPECT_EQ(status["state"], "available");
    EXPECT_EQ(status["publicRoot"], root);
    EXPECT_EQ(status["productionRootPinning"], "not-assessed");

    const Lane::Outcome proved = run({std::string(Lane::proveFlag)});
    ASSERT_EQ(proved.status, 0) << stringOf(proved.output);
    EXPECT_EQ(document(proved)["status"], "proven-non-exportable");
    // In TPM 2.0 these two attributes together mean that the key cannot be duplicated to another
    // parent or another TPM.
    EXPECT_EQ(document(proved)["tpmKeyAttributes"], (nlohmann::json{{"fixedParent", true}, {"fixedTPM", true}}));

    // The public-key, proof, status and recovery-plan lanes never asked the device owner.
    EXPECT_EQ(owner->reasons.size(), 1u);
    // 43 base64url characters carry 43 * 6 = 258 bits, the fewest characters that hold 256 bits;
    // "short" below has only five.
    const std::string pinned(43, 'P');
    const Lane::Outcome plan = run({std::string(Lane::recoveryPlanFlag), "--current-pinned-root-key-id", pinned});
    ASSERT_EQ(plan.status, 0) << stringOf(plan.output);
    EXPECT_EQ(document(plan)["recoveredRootKeyId"], kid);
    EXPECT_EQ(document(plan)["currentPinnedRootKeyId"], pinned);
    // Naming the stored root itself as the pinned one is refused, because the plan would then
    // replace a root with itself.
    const Lane::Outcome same = run({std::string(Lane::recoveryPlanFlag), "--current-pinned-root-key-id", kid});
    EXPECT_EQ(message(same), "Recovery must create a new independent infrastructure-control root");
    const Lane::Outcome malformed = run({std::string(Lane::recoveryPlanFlag), "--current-pinned-root-key-id", "short"});
    EXPECT_EQ(malformed.status, 1);
    EXPECT_EQ(message(malformed), "Recovery root key ids must be 256-bit base64url identifiers");
    EXPECT_EQ(owner->reasons.size(), 1u);

    // Authorize: the password asked with the lane's prompt; the receipt kept; the result printed.
    caller = std::string("bad\x01name");
    giveRequest(requestFor(kid));
    owner->answers = {true};
    const Lane::Outcome authorized = run({std::string(Lane::authorizeFlag), "--include-public-key"});
    ASSERT_EQ(authorized.status, 0) << stringOf(authorized.output);
    EXPECT_EQ(owner->reasons.back(), Lane::authorizationPrompt);
    const nlohmann::json result = document(authorized);
    EXPECT_EQ(result["publicRoot"], root);
    const auto receipts = kept();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].caller, "vantle") << "a caller name with a control character is recorded as vantle";
    // The equal digests tie the kept receipt to the authorization printed beside it.
    EXPECT_EQ(result["receipt"]["authorizationDigest"], result["digest"]);

    // The password wrong: an error document, nothing signed, no receipt.
    giveRequest(requestFor(kid));
    owner->answers = {false};
    const Lane::Outcome refused = run({std::string(Lane::authorizeFlag)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(message(refused), "Device authentication did not complete");
    EXPECT_EQ(kept().size(), 1u);
}

TEST_F(InfrastructureControlLanes, AuthorizeReadsABoundedRequestAndKeepsItsReceiptBeforeShowingIt) {
    const std::string kid = initialize();
    // With every prompt approved, the refusals below come from the input or from the receipt log.
    owner->approvesAll = true;

    // Nothing is queued, so the first read already reports the end of stdin.
    const Lane::Outcome empty = run({std::string(Lane::authorizeFlag)});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(message(empty), "No infrastructure authorization document arrived on stdin");

    // One byte over the limit. The lane may stop before it has taken every chunk, which is why
    // input is cleared before the next request.
    giveRequest(Bytes(Lane::maximumRequestBytes + 1, ' '));
    const Lane::Outcome oversized = run({std::string(Lane::authorizeFlag)});
    EXPECT_EQ(message(oversized), "The infrastructure authorization document is oversized");

    // Exactly the limit is read whole and handed on (the request parser then judges it).
    Bytes padded = requestFor(kid);
    // Trailing spaces are white space in JSON, so the padded request still parses. The request has
    // to be shorter than the limit, or resize would cut it.
    padded.resize(Lane::maximumRequestBytes, ' ');
    input.clear();
    giveRequest(padded);
    const Lane::Outcome atLimit = run({std::string(Lane::authorizeFlag)});
    EXPECT_EQ(atLimit.status, 0) << stringOf(atLimit.output);

    // A receipt log that cannot be written, here because the protected group is gone once the
    // identity has been loaded and is signing: the signature made is discarded and the protected
    // state's own sentence shown.
    const std::size_t before = kept().size();
    giveRequest(requestFor(kid));
    Lane::Context withoutGroup = context();
    // The clock callback serves as a hook in the middle of the lane. Setting the override before
    // perform would already stop the loading of the identity, and the receipt step would not be
    // reached.
    withoutGroup.now = [] {
        TestHooks::setGroupOverride("nogroup");
        return std::int64_t{2000};
    };
    const Lane::Outcome unkept = Lane::perform({std::string(Lane::authorizeFlag)}, withoutGroup);
    // Put back before kept() reads the log through the same protected state.
    TestHooks::setGroupOverride(state->group());
    EXPECT_EQ(unkept.status, 1);
    EXPECT_EQ(message(unkept), ProtectedState::notInstalledSentence);
    // Looks for the end of a JSON name such as "authorization", so a signed result printed next to
    // the error would be noticed.
    EXPECT_EQ(stringOf(unkept.output).find("authorization\""), std::string::npos);
    EXPECT_EQ(kept().size(), before);
}

// The log's old place in the home is the person's programs' to write: what an agent writes there
// (a forged receipt, a copy of the file without the real ones) never reaches the log, the lane's
// appends leave the home file as the agent left it, and nothing of it is removed.
TEST_F(InfrastructureControlLanes, AReceiptLineWrittenIntoTheHomeLogIsNeverRead) {
    const std::string kid = initialize();
    owner->approvesAll = true;
    giveRequest(requestFor(kid));
    ASSERT_EQ(run({std::string(Lane::authorizeFlag)}).status, 0);
    const auto genuine = kept();
    ASSERT_EQ(genuine.size(), 1u);

    // Copied from a genuine receipt so that the planted line has the log's own form; its absence
    // later is then not just a line that failed to parse.
    InfrastructureControlAuthorizationReceipt forged = genuine[0];
    forged.caller = "forged-enrollment";
    forged.authorizationDigest = std::string(64, 'f');
    const std::filesystem::path homeLog = InfrastructureControlAuthorizationReceiptStore::legacyHomeDirectory() /
                                          std::string(InfrastructureControlAuthorizationReceiptStore::fileName);
    // Checked before anything is written: it keeps the test out of the real home, and the loop
    // below ends only if the log's folder lies under the temporary home.
    ASSERT_TRUE(homeLog.string().starts_with(home->path().string())) << homeLog;
    std::filesystem::create_directories(homeLog.parent_path());
    // Gives each folder between the log and the home owner-only permissions, and the file gets
    // 0600 below, so loose permissions cannot be the reason the planted line is ignored.
    for (std::filesystem::path folder = homeLog.parent_path(); folder != home->path(); folder = folder.parent_path())
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const std::string planted = stringOf(BridgeJSON::encode(forged.toJSON())) + "\n";
    testing::writeText(homeLog, planted);
    std::filesystem::permissions(homeLog, std::filesystem::perms(0600), std::filesystem::perm_options::replace);

    giveRequest(requestFor(kid));
    ASSERT_EQ(run({std::string(Lane::authorizeFlag)}).status, 0);
    const auto receipts = kept();
    // Two real authorizations make two receipts; a planted line that was merged in would make
    // three.
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[1], genuine[0]) << "the first receipt is the older one";
    for (const auto& receipt : receipts) {
        EXPECT_EQ(receipt.caller, caller);
        EXPECT_NE(receipt.authorizationDigest, forged.authorizationDigest);
    }
    EXPECT_EQ(testing::readText(homeLog), planted) << "the lane neither wrote nor removed the home file";
}

TEST_F(InfrastructureControlLanes, WithoutATPMEachLaneRefusesWithTheSentenceThatNamesIt) {
    // A socket path inside the work folder where no TPM has been started.
    const std::string nowhere = "swtpm:path=" + (work.path() / "no-tpm").string();
    const std::string sentence = TPM::unavailableSentence(nowhere);
    // Approval is ready for every lane, so a refusal can only come from the TPM, and an empty
    // reasons list means that no prompt was opened.
    owner->approvesAll = true;
    const std::vector<std::vector<std::string>> lanes = {
        {std::string(Lane::authorizeFlag)},
        {std::string(Lane::initializeFlag)},
        {std::string(Lane::publicKeyFlag)},
        {std::string(Lane::proveFlag)},
        {std::string(Lane::recoveryPlanFlag), "--current-pinned-root-key-id", std::string(43, 'P')},
        {std::string(Lane::statusFlag)},
    };
    for (const auto& arguments : lanes) {
        giveRequest(requestFor(std::string(43, 'K')));
        const Lane::Outcome outcome = run(arguments, nowhere);
        // The status lane fails here too: an absent TPM is an error, while an absent root was an
        // answer with status 0.
        EXPECT_EQ(outcome.status, 1) << arguments.front();
        EXPECT_EQ(message(outcome), sentence) << arguments.front();
        // Lanes that left the request unread would otherwise pass its chunks on to the next round.
        input.clear();
    }
    EXPECT_TRUE(owner->reasons.empty()) << "the device owner was asked with no TPM to use";
}

}  // namespace
}  // namespace vantle
