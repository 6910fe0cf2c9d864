// The assist documents write and read the bytes they wrote before their fields were declared, and
// their signing forms keep their bytes.

#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleAssistProtocol/AssistCut.h"
#include "VantleAssistProtocol/AssistRendezvousPorts.h"
#include "VantleAssistProtocol/AssistTunnel.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleAssistProtocol/RendezvousCollisionReport.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

// The slash and plus sign are deliberate test material: JSON allows a slash to be written plain or
// escaped, and the recorded bytes pin one choice.
const std::string sshKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB+/x comment";

// Fills every optional field, so the full document shows each one. Nothing is signed here:
// constant bytes stand in for the signatures to keep the output the same on every run.
AccessRequest fullAccessRequest() {
    AccessRequest request;
    request.id = "00000000-0000-4000-8000-000000000001";
    request.groupId = "group-1";
    // A quote, a slash and a non-ASCII letter in one string cover the characters that JSON writers
    // may render differently.
    request.requesterDisplayName = "Ana's \"laptop\" / é";
    request.requesterPublicKey = DevicePublicKey(goldenPoint(0x42));
    request.sshPublicKey = sshKey;
    request.reason = "Fix the build";
    request.requestedDays = 3;
    request.nonce = Bytes(32, 0x07);
    request.createdAt = goldenDate;
    // The three signatures use different fill bytes, 0x0a, 0x0b and 0x09, so swapping two of them
    // would change the recorded document.
    request.authorizationSignature = Bytes(64, 0x0a);
    request.rendezvousPort = 49341;
    request.rendezvousSignature = Bytes(64, 0x0b);
    request.signature = Bytes(64, 0x09);
    return request;
}

// Gives the optional connection fields values and sets two different times, one day and one minute
// after goldenDate, so a mix-up between expiry and completion shows.
AccessGrant fullAccessGrant() {
    AccessGrant grant;
    grant.requestId = "00000000-0000-4000-8000-000000000001";
    grant.approved = true;
    grant.granterDisplayName = "Bo";
    grant.granterPublicKey = DevicePublicKey(goldenPoint(0x43));
    grant.expiresAt = goldenDate + seconds(86400);
    grant.sshHost = "relay.example/x";
    grant.sshPort = 49341;
    grant.sshUser = "assist";
    grant.tunnelPublicKey = sshKey;
    grant.localUser = "bo";
    grant.hostPublicKey = "ssh-ed25519 AAAAhost";
    grant.signature = Bytes(64, 0x0c);
    grant.completedAt = goldenDate + seconds(60);
    return grant;
}

TEST(AssistDocumentCorpus, AccessDocumentsWriteTheRecordedBytes) {
    const AccessRequest full = fullAccessRequest();
    // A mismatch means documents are no longer written as they were recorded. Replacing the
    // recording would hide that change from peers that rely on the old form.
    expectGolden("VantleAssistProtocol/AccessRequest-full", full);
    // Starts from the full request and clears just the optional fields, so the two recordings
    // differ only in how absent values are written.
    AccessRequest bare = full;
    bare.authorizationSignature.reset();
    bare.rendezvousPort.reset();
    bare.rendezvousSignature.reset();
    expectGolden("VantleAssistProtocol/AccessRequest-bare", bare);
    // The plain form takes no display name, reason, day count or creation time; of the three
    // forms, only the authorization form below does.
    expectGoldenPayload("VantleAssistProtocol/AccessRequest-signing",
                        AccessRequest::signingPayload(full.id, full.groupId, full.requesterKeyId(), full.sshPublicKey, full.nonce));
    // The port is written as a plain number because the request's own field is optional. It must
    // stay equal to the value set in fullAccessRequest.
    expectGoldenPayload("VantleAssistProtocol/AccessRequest-rendezvous-signing",
                        AccessRequest::rendezvousSigningPayload(full.id, full.groupId, full.requesterKeyId(), 49341, full.nonce));
    expectGoldenPayload("VantleAssistProtocol/AccessRequest-authorization-signing",
                        AccessRequest::authorizationSigningPayload(full.id, full.groupId, full.requesterKeyId(), full.requesterDisplayName,
                                                                   full.sshPublicKey, full.reason, full.requestedDays, full.createdAt,
                                                                   full.nonce));

    const AccessGrant grant = fullAccessGrant();
    expectGolden("VantleAssistProtocol/AccessGrant-full", grant);
    AccessGrant bareGrant = grant;
    // Pairs a refusal with no connection details, the opposite of the full grant in both respects.
    // The payloads below still use the full grant.
    bareGrant.approved = false;
    bareGrant.sshHost.reset();
    bareGrant.sshPort.reset();
    bareGrant.sshUser.reset();
    bareGrant.tunnelPublicKey.reset();
    bareGrant.localUser.reset();
    bareGrant.hostPublicKey.reset();
    expectGolden("VantleAssistProtocol/AccessGrant-bare", bareGrant);
    // Each form has its own recording, so changing the current layout cannot silently alter the
    // two older ones. The name completes the recording's path, as in "AccessGrant-signing-oldest".
    const struct {
        const char* name;
        AccessGrant::PayloadForm form;
    } forms[] = {{"current", AccessGrant::PayloadForm::current},
                 {"without-host-key", AccessGrant::PayloadForm::withoutHostKey},
                 {"oldest", AccessGrant::PayloadForm::oldest}};
    for (const auto& form : forms) {
        // All forms get the same arguments, host key included, so any difference comes from the
        // form alone. The nonce is the request's, which ties the grant's signature to that
        // request.
        expectGoldenPayload(std::string("VantleAssistProtocol/AccessGrant-signing-") + form.name,
                            AccessGrant::signingPayload(form.form, grant.requestId, grant.approved, grant.expiresAt, grant.sshHost,
                                                        grant.sshPort, grant.sshUser, grant.tunnelPublicKey, grant.localUser,
                                                        grant.hostPublicKey, full.nonce));
    }
}

TEST(AssistDocumentCorpus, AuthDocumentsWriteTheRecordedBytes) {
    AuthRequest request;
    request.id = "00000000-0000-4000-8000-000000000002";
    request.groupId = "group-1";
    request.requesterDisplayName = "Ana";
    request.requesterPublicKey = DevicePublicKey(goldenPoint(0x42));
    request.reason = "Sign in / \"now\"";
    request.nonce = Bytes(32, 0x07);
    request.createdAt = goldenDate;
    request.signature = Bytes(64, 0x09);
    expectGolden("VantleAssistProtocol/AuthRequest", request);
    // Display name, reason and creation time are not passed in, so this payload does not depend on
    // them.
    expectGoldenPayload("VantleAssistProtocol/AuthRequest-signing",
                        AuthRequest::signingPayload(request.id, request.groupId, request.requesterKeyId(), request.nonce));
    AuthResponse response;
    response.requestId = request.id;
    response.approved = true;
    response.responderDisplayName = "Bo";
    response.responderPublicKey = DevicePublicKey(goldenPoint(0x43));
    response.signature = Bytes(64, 0x0c);
    response.completedAt = goldenDate + seconds(5);
    expectGolden("VantleAssistProtocol/AuthResponse", response);
    // The response is signed over the request's ID and nonce together with the verdict, so a
    // signature made for one request does not fit another with a different nonce.
    expectGoldenPayload("VantleAssistProtocol/AuthResponse-signing", AuthResponse::signingPayload(request.id, true, request.nonce));
}

TEST(AssistDocumentCorpus, CutOfferAndRendezvousDocumentsWriteTheRecordedBytes) {
    // Filled by hand because AssistCutCeremony::build would sign with a real identity and, by
    // default, draw a new nonce, giving different bytes each run. The schema label keeps its
    // default value.
    AssistCut cut;
    cut.groupId = "group-1";
    cut.requestId = "00000000-0000-4000-8000-000000000001";
    cut.issuer = DevicePublicKey(goldenPoint(0x42));
    cut.issuedAt = goldenDate;
    cut.nonce = Bytes(32, 0x07);
    cut.signature = Bytes(64, 0x09);
    expectGolden("VantleAssistProtocol/AssistCut", cut);
    expectGoldenPayload("VantleAssistProtocol/AssistCut-signing",
                        AssistCut::signingPayload(cut.groupId, cut.requestId, cut.issuer.keyID(), cut.issuedAt, cut.nonce));

    // Also filled by hand for stable bytes. The placeholder signature would not verify, which does
    // not matter because only the layout is compared.
    AssistTunnelKeyOffer offer;
    offer.groupId = "group-1";
    offer.requestId = "00000000-0000-4000-8000-000000000001";
    offer.tunnelPublicKey = sshKey;
    offer.rendezvousHost = "relay.example";
    offer.rendezvousPort = 49341;
    offer.issuer = DevicePublicKey(goldenPoint(0x42));
    offer.issuedAt = goldenDate;
    offer.nonce = Bytes(32, 0x07);
    offer.signature = Bytes(64, 0x09);
    expectGolden("VantleAssistProtocol/AssistTunnelKeyOffer", offer);
    expectGoldenPayload("VantleAssistProtocol/AssistTunnelKeyOffer-signing",
                        AssistTunnelKeyOffer::signingPayload(offer.groupId, offer.requestId, offer.tunnelPublicKey, offer.rendezvousHost,
                                                             offer.rendezvousPort, offer.issuer.keyID(), offer.issuedAt, offer.nonce));

    // Two request IDs share one port, and the second contains a slash to cover escaping inside an
    // array.
    expectGolden("VantleAssistProtocol/RendezvousCollision", AssistRendezvousPorts::Collision{49341, {"request-a", "request/b"}});

    RendezvousCollisionReport report;
    report.sshHost = "relay.example";
    report.port = 49341;
    report.likelyHolder = {"request-a", "Ana", "web", goldenDate};
    // The third value is absent here but is "web" in likelyHolder, so one recording covers both
    // the present and the missing case.
    report.blocked = {{"request-b", "Bo \"desk\"", std::nullopt, goldenDate + seconds(60)}};
    report.fix = "Ask Ana to end the session / retry.";
    // Encodes the report explicitly and compares the resulting text, where the other documents are
    // handed over as objects.
    expectGoldenBytes("VantleAssistProtocol/RendezvousCollisionReport", stringOf(BridgeJSON::encode(report.toJSON())));
}

}  // namespace
}  // namespace vantle
