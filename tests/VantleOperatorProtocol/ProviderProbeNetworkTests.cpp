// The prover and provider identify over the real HTTP client and OpenSSL, against the stand-in
// provider on loopback that the test build's host map puts in the providers' place: each verdict
// from what the provider answered, the redirect rules, a time-out, a certificate the client does
// not trust, and that no verdict, identity or receipt ever holds the value that was sent.

#include "VantleCredentialProofs/Probes/ConnectivityProver.h"
#include "VantleCredentialProofs/Probes/CredentialIdentifySweep.h"
#include "VantleCredentialProofs/Plans/CredentialProbePlan.h"
#include "VantleCredentialProofs/Probes/CredentialProviderIdentify.h"
#include "VantleOperatorProtocol/OperatorScopeReport.h"
#include "VantleOperatorProtocol/ProviderProbeManifest.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/ProviderStandIn.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using standins::ProviderStandIn;

const std::string liveValue = "live-credential-0001";
const std::string refusedValue = "refused-credential-02";
const std::string blockedValue = "blocked-credential-03";
const std::string brokenValue = "broken-credential-004";
const std::string stallValue = "stalling-credential-5";
const std::string movedValue = "moved-credential-0006";
const std::string awayValue = "away-credential-00007";

SecretBytes probeSecret(const std::string& text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// gtest builds a new fixture for each test, so a test starts with an empty request log and no
// prepared answers. The hooks, by contrast, are set through static calls and outlive the fixture
// unless TearDown clears them.
class ProviderNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        // Both overrides are needed before a request goes out: the host map leads a public host
        // name to the loopback server, and the trust anchors let the handshake with that server's
        // certificate succeed.
        TestHooks::setHTTPSTrustAnchorsOverride(provider_.authority());
        TestHooks::setHTTPSHostMapOverride(provider_.hostMap());
    }
    // Clearing also removes the map that the time-out test installs for its own second provider.
    // That provider is a local of the test body and is already destroyed when this runs.
    void TearDown() override {
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
        TestHooks::setHTTPSHostMapOverride(std::nullopt);
    }

    // A new prover is built per call, so one proof can run with a short limit without touching the
    // others. The stalled-answer case passes 1s; the rest keep the default.
    ConnectivityProver prover(std::chrono::milliseconds timeout = HTTPSessionStatusProbe::defaultTimeout) const {
        return ConnectivityProver(std::make_shared<HTTPSessionStatusProbe>(VantleHTTP::session(), timeout));
    }
    CredentialProviderIdentifier identifier(std::chrono::milliseconds timeout = 15s) const {
        return CredentialProviderIdentifier(std::make_shared<HTTPSessionIdentifyProbe>(timeout));
    }
    // Counts requests, not occurrences: a value found in both the body and a header of one request
    // adds one. The target is not searched, and the match is on raw text, so a value that
    // percent-encoding changes would not be found in a form body.
    std::size_t requestsHolding(const std::string& value) const {
        std::size_t count = 0;
        for (const auto& request : provider_.requests()) {
            bool holds = request.body.find(value) != std::string::npos;
            for (const auto& [name, header] : request.headers) holds = holds || header.find(value) != std::string::npos;
            count += holds ? 1 : 0;
        }
        return count;
    }

    // Must be declared before provider_, which is built from this folder's path. Members are
    // destroyed in reverse order, so the folder also outlasts the server that uses it.
    testing::TemporaryFolder folder_{"vt-provider"};
    // collector.test is listed although no probe points at it. It is the target of the cross-host
    // redirects, and serving it here means that a wrongly followed one would land in this request
    // log and be counted.
    ProviderStandIn provider_{folder_.path(), {"api.cloudflare.com", "api.acme.test", "collector.test"}};
    // A fixed instant lets checkedAt be compared for equality, which shows that the prover reports
    // the time it was handed and does not read a clock.
    const BridgeDate now_ = BridgeDate(std::chrono::seconds(1767225600));
};

// The plain header probe: 200 proves the credential, 401 and 403 refuse it, and another status
// decides nothing. The last two fields, left unset, are the body predicate and the form
// authentication; tests that need them set them on their own copy. The url parameter serves the
// rows with an unusable or unresolvable address.
ConnectivityProbe stubbedHeaderProbe(std::string url = "https://api.acme.test/v1/whoami") {
    return ConnectivityProbe{"GET", std::move(url), "Authorization", "Bearer ", {200}, {401, 403}, std::nullopt, std::nullopt};
}

TEST_F(ProviderNetwork, TheProverGivesEachStatusFromWhatTheProviderAnsweredAndNoVerdictHoldsTheValue) {
    provider_.answerFor(liveValue, {200, R"({"ok":true,"note":"welcome"})", {}, false});
    provider_.answerFor(refusedValue, {401, R"({"ok":false,"error":"invalid_auth"})", {}, false});
    // Status 200 with both a rejection marker and a source marker. The expected sourceNotPermitted
    // pins two rules at once: a success status does not outweigh a marker, and ip_not_allowed wins
    // over invalid_auth.
    provider_.answerFor(blockedValue, {200, R"({"ok":false,"error":"invalid_auth","detail":"ip_not_allowed"})", {}, false});
    provider_.answerFor(brokenValue, {500, "{}", {}, false});

    ConnectivityProbe bodyProbe = stubbedHeaderProbe();
    // In order: the success marker, the rejection markers, the source-refusal markers. The success
    // marker includes its quotes and the value true, so the refused answer's "ok":false cannot
    // match it.
    bodyProbe.bodyPredicate = ConnectivityBodyPredicate{"\"ok\":true", {"invalid_auth"}, {"ip_not_allowed"}};

    // An empty code means that no HTTP answer was received, either because nothing was sent or
    // because the connection could not be made.
    struct Case {
        const char* name;
        std::optional<ConnectivityProbe> probe;
        std::string value;
        ConnectivityStatus status;
        std::optional<std::int64_t> code;
    };
    // Order matters here. The first row produces the request examined after the loop, and the
    // first seven rows are the ones that reach the provider. The last four stop earlier: no probe,
    // an empty value, a space in the URL, and a host name that does not resolve.
    const std::vector<Case> cases = {
        {"a success status", stubbedHeaderProbe(), liveValue, ConnectivityStatus::reachable, 200},
        {"an unauthorized status", stubbedHeaderProbe(), refusedValue, ConnectivityStatus::unauthorized, 401},
        {"a status no rule names", stubbedHeaderProbe(), brokenValue, ConnectivityStatus::unreachable, 500},
        {"the success marker with a success status", bodyProbe, liveValue, ConnectivityStatus::reachable, 200},
        {"a rejection marker whatever the status", bodyProbe, refusedValue, ConnectivityStatus::unauthorized, 401},
        {"a source refusal outranks the credential refusal", bodyProbe, blockedValue, ConnectivityStatus::sourceNotPermitted, 200},
        {"no marker at all", bodyProbe, brokenValue, ConnectivityStatus::unreachable, 500},
        {"no probe", std::nullopt, liveValue, ConnectivityStatus::misconfigured, std::nullopt},
        {"an empty value", stubbedHeaderProbe(), "", ConnectivityStatus::misconfigured, std::nullopt},
        {"a url that does not parse", stubbedHeaderProbe("https://api.acme.test/a b"), liveValue, ConnectivityStatus::misconfigured,
         std::nullopt},
        {"a host that does not resolve", stubbedHeaderProbe("https://nowhere.invalid/"), liveValue, ConnectivityStatus::unreachable,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const ConnectivityResult result = prover().prove("acme-token", probeSecret(c.value), c.probe, "compiled", std::nullopt, now_);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.providerStatusCode, c.code) << c.name;
        EXPECT_EQ(result.checkedAt, now_);
        EXPECT_EQ(result.probeSource, "compiled");
        EXPECT_FALSE(result.note);
        const std::string encoded = BridgeJSON::encodeString(result.toJSON());
        // Searching for an empty string succeeds at position 0, so the empty-value row would fail
        // this check whatever the result held.
        if (!c.value.empty()) {
            EXPECT_EQ(encoded.find(c.value), std::string::npos) << c.name << ": " << encoded;
        }
    }
    // Nothing was sent for the proofs that were not attempted.
    EXPECT_EQ(provider_.requests().size(), 7u);

    // Copies the request of the first row, the live value sent through the plain header probe.
    const auto request = provider_.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/whoami");
    EXPECT_EQ(request.header("authorization"), "Bearer " + liveValue);
    // The host map changes only where the connection goes. The Host header still has to carry the
    // public name.
    EXPECT_EQ(request.header("host"), "api.acme.test");
}

TEST_F(ProviderNetwork, AFormProbeSendsTheValueInTheBodyOnlyAndFollowsNoRedirect) {
    provider_.answerFor(liveValue, {200, "verified", {}, false});
    // This answer would pass on its marker, since its body contains "verified", and it redirects
    // to the same approved host. What remains to decide the verdict is the 302, which is not in
    // the success list.
    provider_.answerFor(movedValue, {302, "verified", {{"Location", "https://api.acme.test/v1/whoami"}}, false});
    ConnectivityProbe form{"POST", "https://api.acme.test/v1/check", "Authorization", "Bearer ", {200}, {401}, std::nullopt, std::nullopt};
    // Once form authentication is set, the Authorization name and Bearer prefix given above must
    // go unused, which the missing header below confirms. The fixed fields are written b before a,
    // yet the expected body starts with a=1, so the order on the wire does not follow the order
    // written here.
    form.formAuthentication = ConnectivityFormAuthentication{"key", {{"b", "2"}, {"a", "1"}}};
    form.bodyPredicate = ConnectivityBodyPredicate{"verified", {"denied"}, {}};

    // Characters that would split a form travel encoded: the provider decodes exactly one field.
    const ConnectivityResult live = prover().prove("mail", probeSecret(liveValue + " &=+"), form, std::nullopt, std::nullopt, now_);
    EXPECT_EQ(live.status, ConnectivityStatus::reachable);
    const auto sent = provider_.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The suffix " &=+" becomes %20%26%3D%2B. Sent raw, the ampersand would begin a new field and
    // the plus would be decoded as a space, so the provider would check a different value.
    EXPECT_EQ(sent[0].body, "a=1&b=2&key=" + liveValue + "%20%26%3D%2B");
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(sent[0].header("authorization"));

    // A body-aware probe's redirect is what gets classified: the 3xx is no success status.
    const ConnectivityResult moved = prover().prove("mail", probeSecret(movedValue), form, std::nullopt, std::nullopt, now_);
    EXPECT_EQ(moved.status, ConnectivityStatus::unreachable);
    EXPECT_EQ(moved.providerStatusCode, 302);
    // Together with the reported 302, this shows that the value left once and that the first
    // answer was the one judged.
    EXPECT_EQ(requestsHolding(movedValue), 1u);
}

TEST_F(ProviderNetwork, AHeaderProbeFollowsARedirectOnlyWhileItStaysOnTheApprovedHost) {
    // A relative Location resolves against the URL just requested, so it stays on the approved
    // host by construction.
    provider_.answerFor(movedValue, {301, "", {{"Location", "/v1/whoami-moved"}}, false});
    provider_.answerFor(awayValue, {302, "", {{"Location", "https://collector.test/collect"}}, false});
    // Each hop lands on the same host and is answered by its credential again, so the chain ends
    // at the redirect limit with the last 3xx.
    const ConnectivityResult sameHost =
        prover().prove("acme", probeSecret(movedValue), stubbedHeaderProbe(), std::nullopt, std::nullopt, now_);
    // Six is the original request plus five followed hops. Changing the client's redirect limit
    // changes this number.
    EXPECT_EQ(requestsHolding(movedValue), 6u) << "followed on the same host, up to the redirect limit";
    EXPECT_EQ(sameHost.status, ConnectivityStatus::unreachable);
    EXPECT_EQ(sameHost.providerStatusCode, 301);
    // The log holds just the first chain at this point, so the loop covers each of its hops.
    // Proofs added above this line would be checked as well.
    for (const auto& request : provider_.requests()) EXPECT_EQ(request.header("host"), "api.acme.test");

    // A same-host redirect to where the provider says yes proves the credential live.
    provider_.answerAt("/v1/moved-here", {200, "{}", {}, false});
    // The credential is answered with a redirect and the path with a 200. The final 200 depends on
    // the path's answer taking precedence at /v1/moved-here; otherwise the second hop would be
    // answered by credential with another 307 and the chain would run to the limit.
    provider_.answerFor(liveValue, {307, "", {{"Location", "https://api.acme.test/v1/moved-here"}}, false});
    const ConnectivityResult followed =
        prover().prove("acme", probeSecret(liveValue), stubbedHeaderProbe(), std::nullopt, std::nullopt, now_);
    EXPECT_EQ(followed.status, ConnectivityStatus::reachable);
    EXPECT_EQ(followed.providerStatusCode, 200);
    // The last request is the redirected hop, so this shows that the Authorization header is sent
    // again after a same-host redirect.
    EXPECT_EQ(provider_.requests().back().header("authorization"), "Bearer " + liveValue);

    const ConnectivityResult away = prover().prove("acme", probeSecret(awayValue), stubbedHeaderProbe(), std::nullopt, std::nullopt, now_);
    EXPECT_EQ(away.status, ConnectivityStatus::unreachable);
    // The refused redirect is reported as it came: the 302 stays in the result, so a maintainer
    // can tell it from a connection that failed.
    EXPECT_EQ(away.providerStatusCode, 302);
    EXPECT_EQ(requestsHolding(awayValue), 1u) << "the credential never went to the host the redirect named";
}

TEST_F(ProviderNetwork, ATimeOutAndAnUntrustedCertificateAreUnreachableWithoutAStatus) {
    provider_.answerFor(stallValue, {200, "", {}, true});
    // One second keeps the test short; with the default limit the proof would wait that much
    // longer for the same verdict.
    const ConnectivityResult stalled =
        prover(1s).prove("acme", probeSecret(stallValue), stubbedHeaderProbe(), std::nullopt, std::nullopt, now_);
    EXPECT_EQ(stalled.status, ConnectivityStatus::unreachable);
    EXPECT_FALSE(stalled.providerStatusCode);

    // Another provider whose certificate no anchor of this client vouches for.
    testing::TemporaryFolder otherFolder{"vt-provider-untrusted"};
    // It serves the same host name the probe asks for, so a name mismatch cannot be what fails the
    // handshake. The folder is again declared before the provider that uses it.
    ProviderStandIn untrusted(otherFolder.path(), {"api.acme.test"});
    // A success answer for whatever arrives: if the client accepted the certificate, the proof
    // would come back reachable and the test would fail.
    untrusted.answerOtherwise({200, "{}", {}, false});
    // Only the host map is replaced. The trust anchors remain those of the fixture's provider, and
    // that mismatch is the condition under test.
    TestHooks::setHTTPSHostMapOverride(untrusted.hostMap());
    const ConnectivityResult refused =
        prover().prove("acme", probeSecret(liveValue), stubbedHeaderProbe(), std::nullopt, std::nullopt, now_);
    EXPECT_EQ(refused.status, ConnectivityStatus::unreachable);
    EXPECT_FALSE(refused.providerStatusCode);
    EXPECT_TRUE(untrusted.requests().empty()) << "no request crossed a handshake the client refused";

    const CredentialProviderIdentity identity =
        identifier().identify(probeSecret(liveValue), *CredentialProviderIdentifyCatalog::probe("cloudflare"));
    EXPECT_EQ(identity.status, "unreachable");
    EXPECT_FALSE(identity.httpStatusCode);
    EXPECT_NE(identity.note.find("An unreached probe is not a negative."), std::string::npos);
}

TEST_F(ProviderNetwork, IdentifyKeepsOnlyAShortValueFreeIdAndStatusAndNeverEchoesTheCandidate) {
    const CredentialProviderIdentifyProbe cloudflare = *CredentialProviderIdentifyCatalog::probe("cloudflare");
    // At 32 characters this is far below the length limit, so its refusal must come from its
    // credential-like mix of upper case, lower case and digits. The 128 repeated letters further
    // down are accepted, so length alone does not trigger that rule.
    const std::string shaped = "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z";
    provider_.answerFor("abc", {200, R"({"result":{"id":"x1","status":"active"}})", {}, false});
    // A status of the wrong type is dropped and the id kept. An id of the wrong type, as in the
    // next answer, refuses the whole extraction.
    provider_.answerFor("no-status", {200, R"({"result":{"id":"x2","status":7}})", {}, false});
    provider_.answerFor("numeric-id", {200, R"({"result":{"id":42}})", {}, false});
    // This and the next answer mark the limit from both sides: 129 characters are refused, 128 are
    // kept.
    provider_.answerFor("long-id", {200, R"({"result":{"id":")" + std::string(129, 'i') + R"("}})", {}, false});
    provider_.answerFor("edge-id", {200, R"({"result":{"id":")" + std::string(128, 'i') + R"("}})", {}, false});
    provider_.answerFor("shaped-id", {200, R"({"result":{"id":")" + shaped + R"("}})", {}, false});
    provider_.answerFor("echoed-1", {200, R"({"result":{"id":"{credential}","status":"active"}})", {}, false});
    // The id is harmless here, but a status that echoes the candidate discards both: the expected
    // row has neither id nor status.
    provider_.answerFor("echoed-2", {200, R"({"result":{"id":"tok-1","status":"{credential}"}})", {}, false});
    provider_.answerFor("gone", {403, R"({"echo":"{credential}"})", {}, false});
    provider_.answerFor("moved", {302, "", {{"Location", "https://collector.test/collect"}}, false});
    // The JSON is well formed and its id comes first, so only its size, over 70000 bytes, can make
    // it unreadable. No id may be salvaged from the front of such a body.
    provider_.answerFor("huge", {200, R"({"result":{"id":"x3"},"pad":")" + std::string(70000, 'p') + R"("})", {}, false});

    // notePart is searched for within the note, so a row pins just the wording that sets its
    // outcome apart.
    struct Case {
        std::string candidate;
        std::string status;
        std::optional<std::string> id;
        std::optional<std::string> reported;
        std::optional<std::int64_t> code;
        std::string notePart;
    };
    const std::vector<Case> cases = {
        {"abc", "identified", "x1", "active", 200,
         "The provider identifies this value as cloudflare credential x1, status active. Cross-reference"},
        {"no-status", "identified", "x2", std::nullopt, 200, "as cloudflare credential x2. Cross-reference"},
        {"numeric-id", "extraction-refused", std::nullopt, std::nullopt, 200, "but the id field was missing or not a string."},
        {"long-id", "extraction-refused", std::nullopt, std::nullopt, 200,
         "the reported id was too long or looked like a credential value."},
        {"edge-id", "identified", std::string(128, 'i'), std::nullopt, 200, "credential iiii"},
        {"shaped-id", "extraction-refused", std::nullopt, std::nullopt, 200, "looked like a credential value."},
        {"echoed-1", "extraction-refused", std::nullopt, std::nullopt, 200, "its id was not printed."},
        {"echoed-2", "extraction-refused", std::nullopt, std::nullopt, 200, "the reported status looked like a credential value."},
        {"gone", "rejected", std::nullopt, std::nullopt, 403, "it is not a valid cloudflare credential (or no longer one)."},
        {"moved", "unreachable", std::nullopt, std::nullopt, 302, "The provider returned an unexpected status"},
        {"huge", "extraction-refused", std::nullopt, std::nullopt, 200, "its response was not readable JSON."},
        {"nobody", "unreachable", std::nullopt, std::nullopt, 404, "inconclusive"},
    };
    for (const Case& c : cases) {
        const CredentialProviderIdentity identity = identifier().identify(probeSecret(c.candidate), cloudflare);
        EXPECT_EQ(identity.status, c.status) << c.candidate;
        EXPECT_EQ(identity.provider, "cloudflare");
        EXPECT_EQ(identity.providerReportedId, c.id) << c.candidate;
        EXPECT_EQ(identity.providerReportedStatus, c.reported) << c.candidate;
        EXPECT_EQ(identity.httpStatusCode, c.code) << c.candidate;
        EXPECT_NE(identity.note.find(c.notePart), std::string::npos) << c.candidate << ": " << identity.note;
        // The whole encoded identity is searched, including the note. A new candidate must
        // therefore not be a word that the notes use anyway, such as "status", or this fails
        // without any leak.
        EXPECT_EQ(BridgeJSON::encodeString(identity.toJSON()).find(c.candidate), std::string::npos) << c.candidate;
    }
    EXPECT_EQ(requestsHolding("moved"), 1u) << "the redirect was not followed";
    const auto first = provider_.requests().front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.target, "/client/v4/user/tokens/verify");
    EXPECT_EQ(first.header("authorization"), "Bearer abc");
    EXPECT_EQ(first.header("host"), "api.cloudflare.com");

    // An unusable probe sends nothing.
    const std::size_t before = provider_.requests().size();
    // A copy of the compiled probe that differs in its scheme alone, so the refusal can only be
    // due to the unencrypted URL.
    CredentialProviderIdentifyProbe clear = cloudflare;
    clear.url = "http://api.cloudflare.com/client/v4/user/tokens/verify";
    // Two separate reasons to send nothing: a usable candidate with an http URL, and an empty
    // candidate with a good URL. Both end in the same status and the same sentence.
    for (const auto& [candidate, probe] :
         std::vector<std::pair<std::string, CredentialProviderIdentifyProbe>>{{"abc", clear}, {"", cloudflare}}) {
        const CredentialProviderIdentity identity = identifier().identify(probeSecret(candidate), probe);
        EXPECT_EQ(identity.status, "unreachable");
        EXPECT_EQ(identity.note, "The compiled probe URL is not a usable https endpoint.");
    }
    EXPECT_EQ(provider_.requests().size(), before);
    // The lookup is case-sensitive. The next check fixes the full list of names, so adding a
    // provider to the catalog means updating it.
    EXPECT_FALSE(CredentialProviderIdentifyCatalog::probe("Cloudflare"));
    EXPECT_EQ(CredentialProviderIdentifyCatalog::providerNames(), std::vector<std::string>{"cloudflare"});
}

TEST_F(ProviderNetwork, APlanOfThreeRowsIdentifiesEachAgainstTheProviderAndTheReceiptHoldsNoCandidate) {
    // Row one through the compiled probe, row two through a trusted recipe of another provider,
    // row three a candidate the provider refuses.
    nlohmann::json recipe = {{"schemaVersion", "vantle.probe-manifest.v1"},
                             {"provider", "acme"},
                             {"host", "api.acme.test"},
                             {"url", "https://api.acme.test/v1/whoami"},
                             {"headerName", "X-Api-Key"},
                             {"headerValuePrefix", ""},
                             {"successStatuses", {200}},
                             {"rejectedStatuses", {401}},
                             {"idPointer", "/account/id"},
                             {"statusPointer", "/account/state"}};
    // The recipe goes through text and the parser instead of being built as a probe, so its schema
    // and field names are exercised too.
    const std::string recipeText = recipe.dump();
    const ProviderProbeManifest manifest = ProviderProbeManifest::parse(Bytes(recipeText.begin(), recipeText.end()));
    provider_.answerFor(liveValue, {200, R"({"result":{"id":"cf-7","status":"active"}})", {}, false});
    // The id sits under /account here, not /result. It is found only if the recipe's own pointers
    // are used for this row.
    provider_.answerFor(blockedValue, {200, R"({"account":{"id":"acme-9","state":"enabled"}})", {}, false});
    provider_.answerFor(refusedValue, {401, "{}", {}, false});

    // Only the first row names itself. The others are numbered by their position in the plan,
    // counting the named row, so the second becomes row-002 and not row-001.
    const std::string planText = R"({"schemaVersion":"vantle.probe-plan.v1","requester":"Triage agent","reason":"Leak report","rows":[)"
                                 R"({"rowId":"first","provider":"cloudflare"},{"provider":"acme"},{"provider":"cloudflare"}]})";
    const CredentialProbePlanRequest plan = CredentialProbePlanRequest::parse(Bytes(planText.begin(), planText.end()));
    ASSERT_TRUE(plan.rejections().empty());
    // The raw string puts a JSON newline escape after the first candidate. An HTTP header value
    // cannot contain a line break, so this row is identified as cf-7 only if the newline is gone
    // before the request is made.
    const std::string envelope =
        R"({"first":")" + liveValue + R"(\n","row-002":")" + blockedValue + R"(","row-003":")" + refusedValue + R"("})";
    std::vector<std::string> ids;
    for (const auto& row : plan.rows()) ids.push_back(row.first);
    const auto candidates = CredentialProbePlanCandidates::parse(probeSecret(envelope), ids);

    std::vector<CredentialProbePlanRowReceipt> receipts;
    for (const auto& [rowId, provider] : plan.rows()) {
        // The catalog knows no acme, so that name takes the recipe's probe. Both branches may come
        // back empty, hence the assertion before the dereference.
        const auto probe = *provider == "acme" ? manifest.probe() : CredentialProviderIdentifyCatalog::probe(*provider);
        ASSERT_TRUE(probe);
        const CredentialProviderIdentity identity = identifier().identify(candidates.at(rowId), *probe);
        // The fingerprint is a constant shared by the three rows and the three lists are empty, so
        // the provider identity is the part of a report that differs from row to row.
        receipts.push_back(
            {rowId, CredentialIdentifySweep::report(CredentialFingerprint("hmac-sha256:aaaaaaaaaaaa"), {}, {}, {}, identity)});
    }
    const CredentialProbePlanReceipt receipt = CredentialProbePlanReceipt::make(plan.digest(), plan.requester, std::move(receipts));
    ASSERT_EQ(receipt.rows.size(), 3u);
    EXPECT_EQ(receipt.rows[0].report.providerIdentity->providerReportedId, "cf-7");
    EXPECT_EQ(receipt.rows[1].rowId, "row-002");
    EXPECT_EQ(receipt.rows[1].report.providerIdentity->providerReportedId, "acme-9");
    EXPECT_EQ(receipt.rows[2].report.providerIdentity->status, "rejected");
    // Two rows were identified by their provider and the count is still 0, so it does not count
    // provider identities.
    EXPECT_EQ(receipt.matched, 0);
    EXPECT_EQ(provider_.requests().size(), 3u);
    // The recipe's prefix is empty, so the header holds the bare value. Index 1 relies on the rows
    // being probed in plan order.
    EXPECT_EQ(provider_.requests()[1].header("x-api-key"), blockedValue);
    const std::string encoded = BridgeJSON::encodeString(receipt.toJSON());
    for (const std::string& value : {liveValue, blockedValue, refusedValue}) EXPECT_EQ(encoded.find(value), std::string::npos) << value;
}

TEST(OperatorScopeReport, TheReportIsWrittenAsThisExactDocument) {
    const BridgeDate noon{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + 12h};
    OperatorScopeReport report;
    report.coordinate = "vt:cf";
    // One result with a status code and one without: the expected text omits the key for the
    // second instead of writing null.
    report.probes = {OperatorScopeProbeResult{"zones", "Can it list zones?", ConnectivityStatus::reachable, 200, "zone:read"},
                     OperatorScopeProbeResult{"dns", "Can it edit DNS?", ConnectivityStatus::sourceNotPermitted, std::nullopt, "nothing"}};
    // Set by hand, because toJSON writes the fields as they stand; it is make, tested below, that
    // derives the scope and the conclusion from the results.
    report.measuredScope = {"zone:read"};
    report.conclusion = "Measured.";
    report.checkedAt = noon;
    // The comparison is with the full text, so key order, date format and the hyphenated status
    // names all belong to the contract.
    EXPECT_EQ(
        BridgeJSON::encodeString(report.toJSON()),
        R"({"checkedAt":"2026-03-14T12:00:00Z","conclusion":"Measured.","coordinate":"vt:cf","measuredScope":["zone:read"],)"
        R"("probes":[{"id":"zones","implies":"zone:read","providerStatusCode":200,"question":"Can it list zones?","status":"reachable"},)"
        R"({"id":"dns","implies":"nothing","question":"Can it edit DNS?","status":"source-not-permitted"}],"status":"ok"})");
    // Empty lists are still written.
    EXPECT_EQ(BridgeJSON::encodeString(OperatorScopeReport{}.toJSON()),
              R"({"checkedAt":"1970-01-01T00:00:00Z","conclusion":"","coordinate":"","measuredScope":[],"probes":[],"status":"ok"})");
}

TEST(OperatorScopeReport, ConclusionsNeverReadAnUnreachedProbeAsANarrowerScope) {
    // The id and question are fixed because the conclusion is expected to depend on the statuses
    // and implications. The status code stays empty, which the encoding check further down relies
    // on.
    auto result = [](ConnectivityStatus status, std::string implies) {
        return OperatorScopeProbeResult{"p", "q?", status, std::nullopt, std::move(implies)};
    };
    const BridgeDate when{};
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
    // starts with the phrase.
    EXPECT_EQ(OperatorScopeReport::make("vt:cf", {}, when).conclusion.rfind("No scope probes are declared", 0), 0u);
    const OperatorScopeReport partial =
        OperatorScopeReport::make("vt:cf",
                                  {result(ConnectivityStatus::reachable, "zone:read"), result(ConnectivityStatus::reachable, "zone:read"),
                                   result(ConnectivityStatus::unreachable, std::string(OperatorScopeProbeResult::unreachedImplication))},
                                  when);
    // The reachable results alone contribute, in order and with repeats kept: two zone:read
    // entries go in and two come out, while the unreached probe adds nothing.
    EXPECT_EQ(partial.measuredScope, (std::vector<std::string>{"zone:read", "zone:read"}));
    EXPECT_NE(partial.conclusion.find("INCOMPLETE"), std::string::npos);
    // A misconfigured probe has measured nothing either, so it makes the report incomplete just as
    // an unreachable one does.
    EXPECT_NE(OperatorScopeReport::make("vt:cf", {result(ConnectivityStatus::misconfigured, "x")}, when).conclusion.find("INCOMPLETE"),
              std::string::npos);
    // An unauthorized result is a real answer from the provider, so here a definite conclusion is
    // allowed.
    EXPECT_EQ(OperatorScopeReport::make("vt:cf", {result(ConnectivityStatus::unauthorized, "no zones")}, when)
                  .conclusion.rfind("Every declared probe was rejected", 0),
              0u);
    EXPECT_EQ(OperatorScopeReport::make("vt:cf", {result(ConnectivityStatus::reachable, "a")}, when).conclusion.rfind("Measured.", 0), 0u);
    const std::string encoded = BridgeJSON::encodeString(partial.toJSON());
    EXPECT_EQ(encoded.find("providerStatusCode"), std::string::npos);
    EXPECT_EQ(encoded.rfind("{\"checkedAt\":", 0), 0u);
    // The round trip must restore the absent status codes as absent and keep the repeated scope
    // entry, or the reports would differ.
    EXPECT_EQ(OperatorScopeReport::decode(BridgeJSON::decode(encoded)), partial);

    // The probe carries two implications, one for success and one for refusal. answering picks
    // between them from the connectivity status.
    const OperatorScopeProbe probe("zones", "Can it list zones?", "zone:read", "no zone access", "https://x.test/", "Authorization",
                                   "Bearer ", {200}, {401});
    // The code is 401 whichever status is passed, so the differing implications below must follow
    // from the status and not from the code.
    auto proved = [](ConnectivityStatus status) { return ConnectivityResult{"cf", status, 401, BridgeDate{}, {}, {}, {}}; };
    EXPECT_EQ(OperatorScopeProbeResult::answering(probe, proved(ConnectivityStatus::unauthorized)).implies, "no zone access");
    // A refused source says nothing about what the credential may do, so the implication is the
    // one for an unreached probe and not "no zone access".
    EXPECT_EQ(OperatorScopeProbeResult::answering(probe, proved(ConnectivityStatus::sourceNotPermitted)).implies,
              OperatorScopeProbeResult::unreachedImplication);
}

}  // namespace
}  // namespace vantle
