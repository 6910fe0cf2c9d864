/*
 * Pins down which agent requests validate() accepts, the exact refusal text for the rest, and the
 * JSON form. ofKind() builds a request that passes for its kind, a table entry then edits it, and
 * refusalOf() checks it against the fixed time kNow and hands back the error text, or an empty
 * string for acceptance. The first table covers rules that differ by kind, the second covers the
 * envelope that the kinds share.
 */
#include "AgentDocumentFixtures.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleProjectProtocol/ProjectKeyError.h"

#include <functional>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::testing;
using std::chrono::seconds;

namespace {

// Adds to the intake request just what the kind demands. The entries that use none check that the
// result passes unchanged for all eight kinds.
AgentSecretRequest ofKind(AgentRequestKind kind) {
    AgentSecretRequest request = intakeRequest();
    request.kind = kind;
    switch (kind) {
    case AgentRequestKind::secretReplacement: request.expectedKeyId = "0123456789ab"; break;
    case AgentRequestKind::operatorCredentialSet:
        // Both names are checked exactly: another project, or the field with a capital C, is
        // refused, so the intake request's own project and field have to go.
        request.project = "operator-credentials";
        request.fields = {"cloudflare-api-token"};
        break;
    // This kind names the project only, so the field inherited from intake must go.
    case AgentRequestKind::projectKeyAuthorize: request.fields = {}; break;
    case AgentRequestKind::projectKeyPlan:
        // Rows are named inside the plan, so the envelope's field list has to be empty, as for
        // credentialPlan below.
        request.fields = {};
        request.projectKeyPlan = ProjectKeyPlan(ProjectKeyPlanKind::set, "Store keys", "Claude",
                                                {ProjectKeyPlanRow{"web", "STRIPE_KEY", std::nullopt}}, std::nullopt);
        break;
    case AgentRequestKind::generatedSecret:
        // The envelope keeps its one field, which this kind needs beside the plan. No policy is
        // named and rotate is off, and the request still passes.
        request.generation = GeneratedSecretPlan{std::nullopt, {GeneratedSecretDestination::production("web", "API_TOKEN")}, false};
        break;
    case AgentRequestKind::credentialPlan:
        request.fields = {};
        request.credentialPlan = CredentialPlan(
            "Rotate tokens", "Claude",
            {CredentialPlanRow{
                "row-1", CredentialOperation::generate, std::nullopt, {GeneratedSecretDestination::production("web", "API_TOKEN")}}},
            std::nullopt);
        break;
    // secretIntake and projectKeySet need nothing beyond the intake request. A kind added later
    // silently lands here too, until it gets a case of its own.
    default: break;
    }
    return request;
}

struct Case {
    const char* situation;
    AgentRequestKind kind;
    std::function<void(AgentSecretRequest&)> change;
    const char* refusal;  // nullptr: accepted
};

// The handlers also check the error's kind, so the right text thrown under another kind still
// fails the test, as does an exception of a type not caught here. now defaults to kNow, which
// keeps the expiry rules independent of the real clock.
std::string refusalOf(const AgentSecretRequest& request, BridgeDate now = kNow, bool permitExpired = false) {
    try {
        request.validate(now, permitExpired);
        return "";
    } catch (const AgentBridgeError& error) {
        EXPECT_EQ(error.kind(), AgentBridgeError::Case::invalid);
        return error.what();
    } catch (const DocumentRuleError& error) {  // the origin's and the plan frame's rules
        EXPECT_EQ(error.kind(), DocumentRuleError::Case::invalid);
        return error.what();
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.kind(), CredentialError::Case::invalid);
        return error.what();
    } catch (const ProjectKeyError& error) {
        EXPECT_EQ(error.kind(), ProjectKeyError::Case::invalid);
        return error.what();
    }
}

}  // namespace

TEST(AgentSecretRequest, PerKindShapes) {
    using K = AgentRequestKind;
    const auto none = [](AgentSecretRequest&) {};
    // For each kind an accepted entry stands before the refused ones, so a refusal can be traced
    // to the edit. The last three entries borrow a plan through ofKind() and attach it to a kind
    // that may not carry it; the plan passes under its own kind, so the refusal concerns the
    // carrier.
    const std::vector<Case> cases = {
        {"intake", K::secretIntake, none, nullptr},
        {"intake with two fields", K::secretIntake,
         [](auto& r) {
             // Two names get the same text as no name and as one name of 257 characters, since
             // count and length fall under one rule.
             r.fields = {"A", "B"};
         },
         "The express request must contain exactly one valid field"},
        {"intake with no field", K::secretIntake, [](auto& r) { r.fields = {}; },
         "The express request must contain exactly one valid field"},
        {"intake with a 257-character field", K::secretIntake, [](auto& r) { r.fields = {std::string(257, 'a')}; },
         "The express request must contain exactly one valid field"},
        {"intake with a key identity", K::secretIntake, [](auto& r) { r.expectedKeyId = "0123456789ab"; },
         "Initial secret intake cannot declare an existing key identity"},
        {"replacement", K::secretReplacement, none, nullptr},
        {"replacement with upper-case key id", K::secretReplacement, [](auto& r) { r.expectedKeyId = "0123456789AB"; },
         "Secret replacement requires the current 12-character hexadecimal key identity"},
        {"replacement without key id", K::secretReplacement, [](auto& r) { r.expectedKeyId.reset(); },
         "Secret replacement requires the current 12-character hexadecimal key identity"},
        {"operator credential", K::operatorCredentialSet, none, nullptr},
        {"operator credential in another project", K::operatorCredentialSet, [](auto& r) { r.project = "web"; },
         "The operator credential request must name one source-controlled credential"},
        {"operator credential not in the catalog", K::operatorCredentialSet, [](auto& r) { r.fields = {"Cloudflare-api-token"}; },
         "The operator credential request must name one source-controlled credential"},
        {"operator credential with key id", K::operatorCredentialSet, [](auto& r) { r.expectedKeyId = "0123456789ab"; },
         "Operator credential requests cannot declare a production key identity"},
        {"project authorization", K::projectKeyAuthorize, none, nullptr},
        {"project authorization with a field", K::projectKeyAuthorize, [](auto& r) { r.fields = {"A"}; },
         "A project key authorization names the project only"},
        {"project authorization with key id", K::projectKeyAuthorize, [](auto& r) { r.expectedKeyId = "0123456789ab"; },
         "Project key authorization cannot declare a production key identity"},
        {"project key set", K::projectKeySet, none, nullptr},
        {"project key field with a slash", K::projectKeySet, [](auto& r) { r.fields = {"payments/live"}; },
         "A project key request must name exactly one valid field"},
        {"project key with key id", K::projectKeySet, [](auto& r) { r.expectedKeyId = "0123456789ab"; },
         "Project key requests cannot declare a production key identity"},
        {"project key plan", K::projectKeyPlan, none, nullptr},
        {"project key plan missing", K::projectKeyPlan, [](auto& r) { r.projectKeyPlan.reset(); },
         "A project key plan request must carry its plan"},
        {"project key plan invalid", K::projectKeyPlan, [](auto& r) { r.projectKeyPlan->rows.clear(); },
         "A project key plan needs at least one row"},
        {"project key plan with envelope field", K::projectKeyPlan, [](auto& r) { r.fields = {"A"}; },
         "A project key plan request names its rows in the plan, not the envelope"},
        {"generated", K::generatedSecret, none, nullptr},
        {"generated without field", K::generatedSecret, [](auto& r) { r.fields = {}; },
         "A generated credential names exactly one valid field"},
        {"generated without plan", K::generatedSecret, [](auto& r) { r.generation.reset(); },
         "A generated credential must carry its generation plan"},
        {"generated with unknown policy", K::generatedSecret, [](auto& r) { r.generation->policy = "Hex-key"; },
         "Unknown generation policy 'Hex-key'. Declared policies: machine-credential, corbel-persona, api-token, "
         "hex-key, legacy-constrained"},
        {"rotation into custody only", K::generatedSecret,
         [](auto& r) {
             // The next entry has the same custody destination without rotate and passes, so the
             // refusal is due to rotating with no production destination to swap.
             r.generation->destinations = {GeneratedSecretDestination::custody("web", "API_TOKEN")};
             r.generation->rotate = true;
         },
         "Rotation compare-and-swaps a production destination; this plan declares none"},
        {"custody only without rotation needs no production", K::generatedSecret,
         [](auto& r) { r.generation->destinations = {GeneratedSecretDestination::custody("web", "API_TOKEN")}; }, nullptr},
        {"key id into custody only", K::generatedSecret,
         [](auto& r) {
             // The key id below is well formed, so what is missing is a production destination for
             // it to bind.
             r.generation->destinations = {GeneratedSecretDestination::custody("web", "API_TOKEN")};
             r.expectedKeyId = "0123456789ab";
         },
         "A key identity binds a production destination; this plan declares none"},
        {"generated with bad key id", K::generatedSecret, [](auto& r) { r.expectedKeyId = "xyz"; },
         "A generated replacement binds the current 12-character hexadecimal key identity"},
        {"key id and rotate", K::generatedSecret,
         [](auto& r) {
             // The key id without rotate passes in the next entry, so the refusal comes from the
             // combination and not from the id.
             r.expectedKeyId = "0123456789ab";
             r.generation->rotate = true;
         },
         "Use --replace-existing to bind a known key identity, or --rotate to have Vantle bind the live one; never both"},
        {"generated replacement", K::generatedSecret, [](auto& r) { r.expectedKeyId = "0123456789ab"; }, nullptr},
        {"credential plan", K::credentialPlan, none, nullptr},
        {"credential plan missing", K::credentialPlan, [](auto& r) { r.credentialPlan.reset(); },
         "A credential plan request must carry its plan"},
        {"credential plan with key id", K::credentialPlan, [](auto& r) { r.expectedKeyId = "0123456789ab"; },
         "A credential plan request names its credentials in the plan, not the envelope"},
        {"intake carrying a credential plan", K::secretIntake, [](auto& r) { r.credentialPlan = ofKind(K::credentialPlan).credentialPlan; },
         "Only a credential plan request carries a plan"},
        {"intake carrying a generation plan", K::secretIntake, [](auto& r) { r.generation = ofKind(K::generatedSecret).generation; },
         "Only a generated credential carries a generation plan"},
        {"set carrying a project key plan", K::projectKeySet, [](auto& r) { r.projectKeyPlan = ofKind(K::projectKeyPlan).projectKeyPlan; },
         "Only a project key plan request carries a project key plan"},
    };
    for (const auto& c : cases) {
        AgentSecretRequest request = ofKind(c.kind);
        c.change(request);
        // A null refusal becomes an empty string first, because comparing a std::string with a
        // null pointer is undefined.
        EXPECT_EQ(refusalOf(request), c.refusal ? c.refusal : "") << c.situation;
    }
}

TEST(AgentSecretRequest, EnvelopeRulesInOrder) {
    // The bad ids hold a capital A, lack the hyphens or stand in braces, so the lower-case
    // hyphenated form is required. The lifetime must be above zero and at most 86400 seconds: that
    // value passes, 86401 and 0 do not.
    const std::vector<std::pair<std::function<void(AgentSecretRequest&)>, std::string>> cases = {
        {[](auto& r) { r.schemaVersion = "quillmark.agent-request.v2"; }, "Unsupported agent request schema"},
        {[](auto& r) { r.id = "00000000-0000-4000-8000-00000000000A"; }, "The agent request ID is invalid"},
        {[](auto& r) { r.id = "00000000000040008000000000000001"; }, "The agent request ID is invalid"},
        {[](auto& r) { r.id = "{00000000-0000-4000-8000-000000000001}"; }, "The agent request ID is invalid"},
        {[](auto& r) { r.project = "-web"; }, "The agent request project is invalid"},
        {[](auto& r) { r.requester = std::string(101, 'a'); }, "The agent request attribution is invalid"},
        {[](auto& r) { r.reason = "Deploy "; }, "The agent request attribution is invalid"},
        {[](auto& r) { r.reason = "Deploy\nnow"; }, "The agent request attribution is invalid"},
        {[](auto& r) {
             r.origin = AgentRequestOrigin{std::nullopt, "a..b", std::nullopt, std::nullopt};
         },
         "The request origin model is invalid"},
        {[](auto& r) { r.expiresAt = r.createdAt + seconds(86400); }, ""},
        {[](auto& r) { r.expiresAt = r.createdAt + seconds(86401); }, "The agent request expiry is invalid"},
        {[](auto& r) { r.expiresAt = r.createdAt; }, "The agent request expiry is invalid"},
        {[](auto& r) {
             // A creation time 60 seconds ahead of the checking clock is tolerated, and 61 seconds
             // in the next entry is not. The expiry moves along, 10 seconds later, so the lifetime
             // stays in range and the offset alone is tested.
             r.createdAt = kNow + seconds(60);
             r.expiresAt = r.createdAt + seconds(10);
         },
         ""},
        {[](auto& r) {
             r.createdAt = kNow + seconds(61);
             r.expiresAt = r.createdAt + seconds(10);
         },
         "The agent request expiry is invalid"},
        {[](auto& r) {
             // The 10 second lifetime is in range and ends exactly at the checking time. That
             // already counts as expired, so a request is usable only while now is before
             // expiresAt.
             r.createdAt = kNow - seconds(10);
             r.expiresAt = kNow;
         },
         "The agent request expired"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        AgentSecretRequest request = intakeRequest();
        cases[i].first(request);
        EXPECT_EQ(refusalOf(request), cases[i].second) << "case " << i;
    }
    // The same dates as in the last entry, created 10 seconds before kNow and ending at kNow, but
    // permitExpired lets the request through.
    AgentSecretRequest expired = intakeRequest(requestId(1), kNow - seconds(10), seconds(10));
    EXPECT_EQ(refusalOf(expired, kNow, true), "");
}

TEST(AgentSecretRequest, JSONRoundTripAndMissingKind) {
    AgentSecretRequest request = ofKind(AgentRequestKind::credentialPlan);
    request.origin = AgentRequestOrigin{"claude", "opus", "web", "abc"};
    const Bytes bytes = request.encoded();
    EXPECT_EQ(AgentSecretRequest::decode(bytes), request);
    // Equal values are not enough here: encoding the decoded request must give the same bytes, so
    // the encoder needs one fixed form for a request.
    EXPECT_EQ(AgentSecretRequest::decode(bytes).encoded(), bytes);

    // This document lacks a kind and has a key the decoder does not know. Both are tolerated: the
    // kind falls back to secretIntake and the extra key raises no error.
    const std::string withoutKind = R"({"createdAt":"2026-05-28T20:26:40Z","expiresAt":"2026-05-28T21:26:40Z","fields":["A"],)"
                                    R"("id":"00000000-0000-4000-8000-000000000001","project":"web","reason":"r","requester":"q",)"
                                    R"("schemaVersion":"quillmark.agent-request.v1","unknown":1})";
    const AgentSecretRequest decoded = AgentSecretRequest::decode(viewOf(withoutKind));
    EXPECT_EQ(decoded.kind, AgentRequestKind::secretIntake);
    // The default is written out on encoding, so a document that lacked its kind gains one after a
    // round trip.
    EXPECT_NE(stringOf(decoded.encoded()).find(R"("kind":"secretIntake")"), std::string::npos);

    std::string badKind = withoutKind;
    // Position 1 is just after the opening brace, and the inserted text ends in a comma, so the
    // JSON stays well formed. An unknown kind thus fails in decode() itself and does not fall back
    // to secretIntake as a missing one does.
    badKind.insert(1, R"("kind":"secretDelete",)");
    EXPECT_THROW(AgentSecretRequest::decode(viewOf(badKind)), DocumentError);
}
