/*
 * Checks how DeviceContinuityResolver turns a request into a DeviceContinuityReceipt, and how that
 * receipt is written to JSON and read back. A ContinuityRequest holds the inputs with usable
 * defaults; each case changes a few fields, calls resolve() and compares the receipt or the thrown
 * DeviceProtocolError. Groups come from continuityGroup(), which can place a row for this
 * machine's key in the second party. The receipt tests reuse the same builders, encode through
 * BridgeJSON and decode again, where bad input must raise DocumentError. The machine identity and
 * the fixed date are shared by the tests and are not changed by them.
 */
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDeviceProtocol/DeviceContinuityReceipt.h"
#include "VantleDeviceProtocol/DeviceContinuityResolver.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

// Kept on a whole second because receipts write their time without fractions. A date with
// milliseconds here would no longer equal itself after the round trip tested at the end.
const BridgeDate continuityWhen = *BridgeJSON::parseDate("2026-02-01T10:00:00Z");
// The one message expected for each refused request, whichever field was wrong. Errors about a
// group carry their own text, which is how the tests tell the two kinds of refusal apart.
const std::string invalidRequest = "The device continuity request is invalid";

// The baseline that satisfies the stricter rules for a canonical instance: version and bundle
// identifier present, an Applications folder as the location, and exactly one running instance.
// Rows in RequestChecks break these one at a time, so the baseline itself must stay acceptable.
DeviceContinuityAppFacts canonicalApp() {
    return {"1.4.2", "brassfield.quillmark", DeviceContinuityInstallation::systemApplications, 1, true};
}

// Changes only the flag and leaves the version, identifier, location and count as they were. A
// different verdict for this copy can therefore come only from canonicalInstance being false.
DeviceContinuityAppFacts otherCopy() {
    DeviceContinuityAppFacts app = canonicalApp();
    app.canonicalInstance = false;
    return app;
}

// This machine's identity, made once: every row that retains a public key needs the same key.
const DeviceIdentity& localIdentity() {
    // A function-local static is built on the first call and then kept, so repeated calls return
    // the same key. A fresh identity for each call would give the group row and the request
    // different key ids, and the registered cases would turn into unregistered ones.
    static const DeviceIdentity identity;
    return identity;
}
std::string localKeyId() { return localIdentity().publicKey().keyID(); }

// Each kind adds to the one before it: no row, a row with the key id, then the public key as well,
// then a custody date on top. The order matters only to the reader; continuityGroup() tests for
// single values.
enum class LocalRowKind { none, idOnly, retained, confirmed };

// Leaves publicKey and custodyVerifiedAt unset, so a device made here counts as id-only until the
// caller fills them in.
DeviceKeyReference continuityDevice(std::string id) {
    DeviceKeyReference reference;
    reference.id = std::move(id);
    reference.addedAt = continuityWhen;
    return reference;
}

// A valid two-party group for `project`; this machine's row, when there is one, is the second
// device of the second party, so the search has to walk past the first party.
SecretGroup continuityGroup(std::string id, std::string project, LocalRowKind local) {
    Party first;
    first.id = "party-ann";
    first.displayName = "Ann";
    first.role = PartyRole::primary;
    first.devices = {continuityDevice("devkey_ann")};
    first.addedAt = continuityWhen;
    Party second;
    second.id = "party-bo";
    second.displayName = "Bo";
    second.role = PartyRole::successor;
    second.devices = {continuityDevice("devkey_bo_phone")};
    second.addedAt = continuityWhen;
    // The row has to be added before the parties are copied into the group below; a device pushed
    // onto the local variable after that copy would not reach the group.
    if (local != LocalRowKind::none) {
        DeviceKeyReference row = continuityDevice(localKeyId());
        // Written as "not idOnly" so that a confirmed row gets the key too. Custody is expected to
        // be reported as confirmed only together with a retained key, so a confirmed row without
        // one would be a different case.
        if (local != LocalRowKind::idOnly) row.publicKey = localIdentity().publicKey();
        if (local == LocalRowKind::confirmed) row.custodyVerifiedAt = continuityWhen;
        second.devices.push_back(row);
    }
    SecretGroup group;
    group.id = std::move(id);
    group.project = std::move(project);
    group.displayName = "Demo";
    group.formation = Formation::primarySuccessor;
    group.parties = {first, second};
    group.createdAt = continuityWhen;
    group.updatedAt = continuityWhen;
    return group;
}

// The defaults form an accepted request for project "demo" with no groups and no local key id,
// which resolves to a missing group. Protection is set even though the key id is not: the two are
// independent inputs, and the resolver reports each as given.
struct ContinuityRequest {
    std::string project = "demo";
    std::optional<std::string> expectedGroupId;
    std::optional<std::string> expectedDeviceKeyId;
    std::vector<SecretGroup> groups;
    std::optional<std::string> localDeviceKeyId;
    std::optional<DeviceContinuityProtection> protection = DeviceContinuityProtection::dataProtectionKeychain;
    DeviceContinuityAppFacts app = canonicalApp();

    // Passes the fixed date as the time of the receipt, so generatedAt can be compared exactly and
    // the encoded text does not depend on the clock.
    DeviceContinuityReceipt resolve() const {
        return DeviceContinuityResolver::resolve(project, expectedGroupId, expectedDeviceKeyId, groups, localDeviceKeyId, protection, app,
                                                 continuityWhen);
    }
};

ContinuityRequest registered(LocalRowKind kind) {
    ContinuityRequest request;
    // The first group belongs to another project yet holds a confirmed row for this same machine.
    // A search that matched on the device alone would stop there and report the wrong group. Cases
    // below reach the "demo" group as groups[1], so this order must be kept.
    request.groups = {continuityGroup("other-group", "other-project", LocalRowKind::confirmed),
                      continuityGroup("demo-group", "demo", kind)};
    request.localDeviceKeyId = localKeyId();
    return request;
}

TEST(DeviceContinuityResolver, VerdictTable) {
    using R = DeviceContinuityRegistration;
    using K = DeviceContinuityPublicKeyState;
    using C = DeviceContinuityCustodyState;
    using S = DeviceContinuityState;
    using A = DeviceContinuityNextAction;
    // One row pairs a request with the full verdict it must produce. The request is a function, so
    // it is built when its turn comes and changes made for one row cannot leak into the next.
    // partyPresent stands for three receipt fields that appear or vanish together.
    const struct {
        const char* situation;
        std::function<ContinuityRequest()> request;
        R registration;
        K publicKey;
        C custody;
        S state;
        A action;
        bool storedReferenceMatch;
        bool partyPresent;
        std::optional<std::string> groupId;
    } rows[] = {
        // Verdict row 1: another copy still reports its states, but gives no verdict.
        {"a non-canonical copy with a confirmed row",
         [] {
             // Registration, key and custody are still read from the group, and the stored
             // reference still matches; only the state falls back to unknown. The same request on
             // the canonical instance would end in custodyConfirmed.
             auto r = registered(LocalRowKind::confirmed);
             r.app = otherCopy();
             return r;
         },
         R::registered, K::retained, C::confirmed, S::unknown, A::useCanonicalInstance, true, true, "demo-group"},
        {"a non-canonical copy with no group at all",
         [] {
             ContinuityRequest r;
             r.app = otherCopy();
             return r;
         },
         R::missingGroup, K::unavailable, C::unavailable, S::unknown, A::useCanonicalInstance, false, false, std::nullopt},
        // Row 2: an expectation that fails outranks everything the group says.
        {"a registered row while the expected key id differs",
         [] {
             // The row is found under this machine's real key id, so registration and party are
             // still reported. Only the comparison with "devkey_elsewhere" fails, and that alone
             // turns storedReferenceMatch false and the state from enrolled to mismatchOrMissing.
             auto r = registered(LocalRowKind::retained);
             r.expectedDeviceKeyId = "devkey_elsewhere";
             return r;
         },
         R::registered, K::retained, C::unconfirmed, S::mismatchOrMissing, A::reconnectOrEnroll, false, true, "demo-group"},
        {"a confirmed row while the expected group id differs",
         [] {
             // The receipt names the group that was found, "demo-group", not the expected one.
             // Even confirmed custody does not rescue the verdict once the group expectation
             // fails.
             auto r = registered(LocalRowKind::confirmed);
             r.expectedGroupId = "another-group";
             return r;
         },
         R::registered, K::retained, C::confirmed, S::mismatchOrMissing, A::reconnectOrEnroll, false, true, "demo-group"},
        {"an expected key id but no local identity",
         [] {
             // The group does hold a row with the expected key id, but that row is looked up by
             // the local key id, which is absent. An expectation cannot stand in for the machine's
             // identity, so the result is unregistered with no party, while the group itself is
             // still named.
             auto r = registered(LocalRowKind::confirmed);
             r.localDeviceKeyId.reset();
             r.protection.reset();
             r.expectedDeviceKeyId = localKeyId();
             return r;
         },
         R::unregistered, K::unavailable, C::unavailable, S::mismatchOrMissing, A::reconnectOrEnroll, false, false, "demo-group"},
        {"an expected group id while the project has no group",
         [] {
             ContinuityRequest r;
             r.localDeviceKeyId = localKeyId();
             r.expectedGroupId = "demo-group";
             return r;
         },
         R::missingGroup, K::unavailable, C::unavailable, S::mismatchOrMissing, A::reconnectOrEnroll, false, false, std::nullopt},
        // Row 3.
        {"no group for the project",
         [] {
             // Both groups stay in the list, and neither belongs to "elsewhere". This covers a
             // filled registry without a match, where the earlier missing-group cases start from
             // an empty list.
             auto r = registered(LocalRowKind::confirmed);
             r.project = "elsewhere";
             return r;
         },
         R::missingGroup, K::unavailable, C::unavailable, S::mismatchOrMissing, A::reconnectOrEnroll, false, false, std::nullopt},
        // Row 4.
        {"no local key id",
         [] {
             // Only the key id is removed and the protection stays set, so a protection without an
             // identity must be accepted and reported unchanged.
             auto r = registered(LocalRowKind::confirmed);
             r.localDeviceKeyId.reset();
             return r;
         },
         R::unregistered, K::unavailable, C::unavailable, S::mismatchOrMissing, A::reconnectOrEnroll, false, false, "demo-group"},
        {"a local key id the group does not hold", [] { return registered(LocalRowKind::none); }, R::unregistered, K::unavailable,
         C::unavailable, S::mismatchOrMissing, A::reconnectOrEnroll, false, false, "demo-group"},
        // Rows 5 to 7.
        {"a row keeping only the key id", [] { return registered(LocalRowKind::idOnly); }, R::registered, K::idOnly, C::unavailable,
         S::matchingLegacyIdOnly, A::preserveAndConfirmRecoveryDevice, true, true, "demo-group"},
        {"a custody-confirmed row, every expectation met",
         [] {
             // Stating expectations that hold gives the same verdict as stating none; they can
             // lower a result but are not needed to reach custodyConfirmed.
             auto r = registered(LocalRowKind::confirmed);
             r.expectedGroupId = "demo-group";
             r.expectedDeviceKeyId = localKeyId();
             return r;
         },
         R::registered, K::retained, C::confirmed, S::custodyConfirmed, A::preserveIdentity, true, true, "demo-group"},
        {"a retained key without custody confirmation", [] { return registered(LocalRowKind::retained); }, R::registered, K::retained,
         C::unconfirmed, S::enrolled, A::preserveIdentity, true, true, "demo-group"},
        // Two groups for the project: nothing is judged.
        {"an ambiguous project on the canonical instance",
         [] {
             // Both groups hold a confirmed row for this machine, and still no choice is made
             // between them: key and custody become unknown, not unavailable, and no group id is
             // given.
             auto r = registered(LocalRowKind::confirmed);
             r.groups.push_back(continuityGroup("demo-again", "demo", LocalRowKind::confirmed));
             return r;
         },
         R::ambiguous, K::unknown, C::unknown, S::unknown, A::inspectLocalRegistry, false, false, std::nullopt},
        {"an ambiguous project on another copy",
         [] {
             // Two rules compete here. The copy not being canonical wins over the ambiguity when
             // the next action is chosen, so the advice is useCanonicalInstance and not
             // inspectLocalRegistry. The added group has no row for this machine, which shows that
             // ambiguity counts groups and not registrations.
             auto r = registered(LocalRowKind::confirmed);
             r.app = otherCopy();
             r.groups.push_back(continuityGroup("demo-again", "demo", LocalRowKind::none));
             return r;
         },
         R::ambiguous, K::unknown, C::unknown, S::unknown, A::useCanonicalInstance, false, false, std::nullopt},
        // Projects, group ids and device ids compare under canonical equivalence.
        {"a project stored decomposed, asked precomposed",
         [] {
             // The stored name ends in e plus U+0301 and the requested one in the single character
             // U+00E9. In UTF-8 they are 6 and 5 bytes long, so a plain byte comparison would
             // report a missing group. The receipt must repeat the spelling that was asked for, as
             // checked in the loop below.
             auto r = registered(LocalRowKind::confirmed);
             r.groups[1].project = "cafe\u0301";
             r.project = "caf\u00e9";
             r.expectedGroupId = "demo-group";
             return r;
         },
         R::registered, K::retained, C::confirmed, S::custodyConfirmed, A::preserveIdentity, true, true, "demo-group"},
        {"two spellings of one project are one ambiguous project",
         [] {
             // Grouping by raw bytes would find just one group under the requested spelling and
             // give a confident verdict. Under canonical equivalence both match, so the project is
             // ambiguous.
             auto r = registered(LocalRowKind::confirmed);
             r.groups[1].project = "cafe\u0301";
             r.groups.push_back(continuityGroup("cafe-2", "caf\u00e9", LocalRowKind::none));
             r.project = "caf\u00e9";
             return r;
         },
         R::ambiguous, K::unknown, C::unknown, S::unknown, A::inspectLocalRegistry, false, false, std::nullopt},
        {"a device id stored precomposed, this machine's id decomposed",
         [] {
             // The generated id from registered() is replaced by a decomposed one, while the
             // stored row and the expectation use the precomposed form. Two comparisons must
             // therefore ignore the spelling: finding the row, and checking the expected key id.
             // The row has no public key, which gives the id-only result.
             auto r = registered(LocalRowKind::none);
             r.groups[1].parties[1].devices.push_back(continuityDevice("devkey_m\u00e9"));
             r.localDeviceKeyId = "devkey_me\u0301";
             r.expectedDeviceKeyId = "devkey_m\u00e9";
             return r;
         },
         R::registered, K::idOnly, C::unavailable, S::matchingLegacyIdOnly, A::preserveAndConfirmRecoveryDevice, true, true, "demo-group"},
    };
    // The EXPECT checks do not stop the loop, so one run reports each failing row; the situation
    // text is what identifies it. The request is kept in a variable because the receipt is
    // compared with its inputs further down.
    for (const auto& row : rows) {
        const ContinuityRequest request = row.request();
        const DeviceContinuityReceipt receipt = request.resolve();
        EXPECT_EQ(receipt.localRegistration, row.registration) << row.situation;
        EXPECT_EQ(receipt.retainedPublicKeyState, row.publicKey) << row.situation;
        EXPECT_EQ(receipt.custodyConfirmationState, row.custody) << row.situation;
        EXPECT_EQ(receipt.continuityState, row.state) << row.situation;
        EXPECT_EQ(receipt.nextAction, row.action) << row.situation;
        EXPECT_EQ(receipt.storedReferenceMatch, row.storedReferenceMatch) << row.situation;
        EXPECT_EQ(receipt.groupId, row.groupId) << row.situation;
        // Finding party-bo proves that the search went past the first party, which has no row for
        // this machine.
        if (row.partyPresent) {
            EXPECT_EQ(receipt.partyId, "party-bo") << row.situation;
            EXPECT_EQ(receipt.partyDisplayName, "Bo") << row.situation;
            EXPECT_EQ(receipt.partyRole, PartyRole::successor) << row.situation;
        } else {
            EXPECT_FALSE(receipt.partyId || receipt.partyDisplayName || receipt.partyRole) << row.situation;
        }
        // What was passed in is reported as it stands.
        EXPECT_EQ(receipt.project, request.project) << row.situation;
        EXPECT_EQ(receipt.localDeviceKeyId, request.localDeviceKeyId) << row.situation;
        EXPECT_EQ(receipt.localDeviceProtection, request.protection) << row.situation;
        EXPECT_EQ(receipt.expectedGroupId, request.expectedGroupId) << row.situation;
        EXPECT_EQ(receipt.expectedDeviceKeyId, request.expectedDeviceKeyId) << row.situation;
        EXPECT_EQ(receipt.generatedAt, continuityWhen) << row.situation;
        EXPECT_EQ(receipt.canonicalAppInstance, request.app.canonicalInstance) << row.situation;
        EXPECT_EQ(receipt.schemaVersion, "vantle.device-continuity-receipt.v1") << row.situation;
    }
}

TEST(DeviceContinuityResolver, ExpectationValues) {
    const struct {
        const char* situation;
        std::function<ContinuityRequest()> request;
        // Three outcomes are kept apart: no value when nothing was expected, true when the
        // expectation holds, false when it fails. An empty optional does not equal one holding
        // false, so a resolver that reported false for "not asked" would fail these rows.
        std::optional<bool> groupIdMatches;
        std::optional<bool> deviceKeyIdMatches;
    } rows[] = {
        {"nothing expected", [] { return registered(LocalRowKind::confirmed); }, std::nullopt, std::nullopt},
        {"both expected and met",
         [] {
             auto r = registered(LocalRowKind::confirmed);
             r.expectedGroupId = "demo-group";
             r.expectedDeviceKeyId = localKeyId();
             return r;
         },
         true, true},
        {"a group id with another letter case",
         [] {
             // Canonical equivalence does not fold letter case, so "Demo-group" and "demo-group"
             // remain different ids.
             auto r = registered(LocalRowKind::confirmed);
             r.expectedGroupId = "Demo-group";
             return r;
         },
         false, std::nullopt},
        {"a group id expected while the project is ambiguous",
         [] {
             // One of the two groups really has the expected id, yet the answer is false: no group
             // was selected, so there is nothing the expectation could match. It does not settle
             // the ambiguity either.
             auto r = registered(LocalRowKind::confirmed);
             r.groups.push_back(continuityGroup("demo-again", "demo", LocalRowKind::none));
             r.expectedGroupId = "demo-group";
             return r;
         },
         false, std::nullopt},
        // The key id expectation concerns this machine's identity alone; the group plays no part.
        {"a key id expected and met while the project has no group",
         [] {
             ContinuityRequest r;
             r.localDeviceKeyId = localKeyId();
             r.expectedDeviceKeyId = localKeyId();
             return r;
         },
         std::nullopt, true},
        {"a key id expected without a local identity",
         [] {
             // A missing local id counts as a failed expectation and not as an unanswered
             // question, so the value is false and not empty.
             auto r = registered(LocalRowKind::confirmed);
             r.localDeviceKeyId.reset();
             r.expectedDeviceKeyId = localKeyId();
             return r;
         },
         std::nullopt, false},
    };
    for (const auto& row : rows) {
        const DeviceContinuityReceipt receipt = row.request().resolve();
        EXPECT_EQ(receipt.groupIdMatchesExpected, row.groupIdMatches) << row.situation;
        EXPECT_EQ(receipt.deviceKeyIdMatchesExpected, row.deviceKeyIdMatches) << row.situation;
    }
}

TEST(DeviceContinuityResolver, RequestChecks) {
    // Count and field limits for other copies need this first. A canonical instance must have a
    // count of exactly 1, so without it a count of 64 would be refused for that reason and the
    // upper limit would go untested.
    const auto noncanonical = [](ContinuityRequest& r) { r.app = otherCopy(); };
    // Limits are tested in pairs, the last accepted value next to the first refused one: 128 and
    // 129 characters for a project, 64 and 65 for a group id or a version, 255 and 256 bytes for a
    // bundle identifier. When a limit changes, both rows of its pair have to move.
    const struct {
        const char* situation;
        // Edits a fresh accepted request in place, so a refusal can be traced to this one change.
        // Among the bundle identifier rows, a combining mark passes after a letter but is refused
        // directly after a dot.
        std::function<void(ContinuityRequest&)> alter;
        bool accepted;
    } rows[] = {
        {"the canonical base request", [](ContinuityRequest&) {}, true},
        {"an empty project", [](ContinuityRequest& r) { r.project = ""; }, false},
        {"a 128-character project", [](ContinuityRequest& r) { r.project = std::string(128, 'p'); }, true},
        {"a 129-character project", [](ContinuityRequest& r) { r.project = std::string(129, 'p'); }, false},
        {"a project beginning with a dot", [](ContinuityRequest& r) { r.project = ".demo"; }, false},
        {"a 64-character expected group id", [](ContinuityRequest& r) { r.expectedGroupId = std::string(64, 'g'); }, true},
        {"a 65-character expected group id", [](ContinuityRequest& r) { r.expectedGroupId = std::string(65, 'g'); }, false},
        {"an empty expected group id", [](ContinuityRequest& r) { r.expectedGroupId = ""; }, false},
        {"a 128-character expected device key id", [](ContinuityRequest& r) { r.expectedDeviceKeyId = std::string(128, 'd'); }, true},
        {"a 129-character expected device key id", [](ContinuityRequest& r) { r.expectedDeviceKeyId = std::string(129, 'd'); }, false},
        {"a 128-character local key id", [](ContinuityRequest& r) { r.localDeviceKeyId = std::string(128, 'k'); }, true},
        {"a 129-character local key id", [](ContinuityRequest& r) { r.localDeviceKeyId = std::string(129, 'k'); }, false},
        {"a local key id with a space", [](ContinuityRequest& r) { r.localDeviceKeyId = "devkey 01"; }, false},
        {"no instance running",
         [&](ContinuityRequest& r) {
             // Zero is below the range of 1 to 64 that applies to another copy as well; dropping
             // the canonical claim does not lift it.
             noncanonical(r);
             r.app.runningInstanceCount = 0;
         },
         false},
        {"one instance, not canonical", [&](ContinuityRequest& r) { noncanonical(r); }, true},
        {"64 instances, not canonical",
         [&](ContinuityRequest& r) {
             noncanonical(r);
             r.app.runningInstanceCount = 64;
         },
         true},
        {"65 instances, not canonical",
         [&](ContinuityRequest& r) {
             noncanonical(r);
             r.app.runningInstanceCount = 65;
         },
         false},
        {"a negative instance count",
         [&](ContinuityRequest& r) {
             noncanonical(r);
             r.app.runningInstanceCount = -1;
         },
         false},
        {"two instances, one claiming to be canonical", [](ContinuityRequest& r) { r.app.runningInstanceCount = 2; }, false},
        {"a 64-character version", [](ContinuityRequest& r) { r.app.version = std::string(64, '7'); }, true},
        {"a 65-character version", [](ContinuityRequest& r) { r.app.version = std::string(65, '7'); }, false},
        {"a version of a single space", [](ContinuityRequest& r) { r.app.version = " "; }, true},
        {"a version with every printable character", [](ContinuityRequest& r) { r.app.version = "~ 1.0 (beta!)"; }, true},
        {"an empty version", [](ContinuityRequest& r) { r.app.version = ""; }, false},
        {"a tab as the version", [](ContinuityRequest& r) { r.app.version = "\t"; }, false},
        {"a version with DEL", [](ContinuityRequest& r) { r.app.version = "1.0\x7f"; }, false},
        {"a version with a non-ASCII letter", [](ContinuityRequest& r) { r.app.version = "1.0-\u00e9"; }, false},
        {"a bundle identifier with an underscore", [](ContinuityRequest& r) { r.app.bundleIdentifier = "brassfield.quill_mark"; }, false},
        {"a bundle identifier with a space", [](ContinuityRequest& r) { r.app.bundleIdentifier = "brassfield quillmark"; }, false},
        {"an empty bundle identifier", [](ContinuityRequest& r) { r.app.bundleIdentifier = ""; }, false},
        {"a bundle identifier beginning with a dash", [](ContinuityRequest& r) { r.app.bundleIdentifier = "-brassfield.quillmark"; }, true},
        {"a bundle identifier with non-ASCII letters and digits",
         [](ContinuityRequest& r) { r.app.bundleIdentifier = "brassfield.quillm\u00e4rk.\u0661\u0662"; }, true},
        {"a bundle identifier with a letter and its combining mark",
         [](ContinuityRequest& r) { r.app.bundleIdentifier = "brassfield.quillma\u0308rk"; }, true},
        {"a bundle identifier with a lone combining mark after a dot",
         [](ContinuityRequest& r) { r.app.bundleIdentifier = "brassfield.\u0308quillmark"; }, false},
        {"a 255-byte bundle identifier", [](ContinuityRequest& r) { r.app.bundleIdentifier = std::string(255, 'b'); }, true},
        {"a 256-byte bundle identifier", [](ContinuityRequest& r) { r.app.bundleIdentifier = std::string(256, 'b'); }, false},
        {"a 128-letter bundle identifier of 256 bytes",
         [](ContinuityRequest& r) {
             // Each letter takes two bytes in UTF-8, so 128 of them make 256 bytes, one over the
             // limit. A check that counted characters would see 128 and accept it.
             std::string text;
             for (int i = 0; i < 128; ++i) text += "\u00e4";
             r.app.bundleIdentifier = text;
         },
         false},
        {"a canonical instance without a version", [](ContinuityRequest& r) { r.app.version.reset(); }, false},
        {"a canonical instance without a bundle identifier", [](ContinuityRequest& r) { r.app.bundleIdentifier.reset(); }, false},
        {"a canonical instance installed elsewhere", [](ContinuityRequest& r) { r.app.installation = DeviceContinuityInstallation::other; },
         false},
        {"a canonical instance in the person's own Applications",
         [](ContinuityRequest& r) { r.app.installation = DeviceContinuityInstallation::userApplications; }, true},
        {"another copy elsewhere, without version or bundle identifier",
         [&](ContinuityRequest& r) {
             // Location, version and bundle identifier are removed together, because the demand
             // for all three applies only to a canonical instance. The rows above show each of
             // them refused on its own when the flag is true.
             noncanonical(r);
             r.app.installation = DeviceContinuityInstallation::other;
             r.app.version.reset();
             r.app.bundleIdentifier.reset();
         },
         true},
    };
    for (const auto& row : rows) {
        ContinuityRequest request = registered(LocalRowKind::confirmed);
        row.alter(request);
        // Acceptance and refusal share one path: reaching the line after resolve() means accepted,
        // landing in the handler means refused, and each side checks the flag. An exception of
        // another type is not caught here and fails the test.
        try {
            const DeviceContinuityReceipt receipt = request.resolve();
            EXPECT_TRUE(row.accepted) << row.situation << " was accepted";
            // Accepted app facts must come back exactly as given, including identifiers with
            // combining marks, so checking them must not rewrite them.
            EXPECT_EQ(receipt.appVersion, request.app.version) << row.situation;
            EXPECT_EQ(receipt.appBundleIdentifier, request.app.bundleIdentifier) << row.situation;
            EXPECT_EQ(receipt.appInstallation, request.app.installation) << row.situation;
            EXPECT_EQ(receipt.runningAppInstanceCount, request.app.runningInstanceCount) << row.situation;
        } catch (const DeviceProtocolError& error) {
            EXPECT_FALSE(row.accepted) << row.situation << " was refused: " << error.what();
            EXPECT_EQ(error.kind(), DeviceProtocolError::Case::invalid) << row.situation;
            EXPECT_EQ(error.what(), invalidRequest) << row.situation;
        }
    }
}

TEST(DeviceContinuityResolver, AnInvalidGroupOfAnyProjectFailsTheWholeCall) {
    // Two groups that are invalid for different reasons, both in projects the request does not ask
    // about. The unnamed one is pushed first, and its message must be the one that surfaces.
    SecretGroup unnamed = continuityGroup("unnamed", "unrelated", LocalRowKind::none);
    unnamed.displayName = "";
    SecretGroup lonely = continuityGroup("lonely", "unrelated-too", LocalRowKind::none);
    lonely.parties.clear();

    ContinuityRequest request = registered(LocalRowKind::confirmed);
    request.groups.push_back(unnamed);
    request.groups.push_back(lonely);
    try {
        request.resolve();
        ADD_FAILURE() << "a registry with an invalid group still answered";
    } catch (const DeviceProtocolError& error) {
        EXPECT_EQ(error.kind(), DeviceProtocolError::Case::invalid);
        EXPECT_STREQ(error.what(), "The group name is invalid") << "the first invalid group in list order, unchanged";
    }

    // The request is judged before any group.
    request.project = "";
    // The two invalid groups are still in the list, so getting the request's message here, and not
    // the one about the group name, proves the order of the checks.
    try {
        request.resolve();
        ADD_FAILURE() << "an invalid request still answered";
    } catch (const DeviceProtocolError& error) {
        EXPECT_EQ(error.what(), invalidRequest);
    }
}

// Goes through the text form and parses it again, so the tests look at what a reader of the
// receipt would get and not at the object in memory.
nlohmann::json encoded(const DeviceContinuityReceipt& receipt) { return nlohmann::json::parse(BridgeJSON::encodeString(receipt.toJSON())); }

TEST(DeviceContinuityReceipt, AbsentValuesAreAbsentKeys) {
    ContinuityRequest request;
    request.localDeviceKeyId.reset();
    request.protection.reset();
    // Must be another copy: a canonical instance without version and bundle identifier is refused
    // before a receipt exists.
    request.app = otherCopy();
    request.app.version.reset();
    request.app.bundleIdentifier.reset();
    const std::string text = BridgeJSON::encodeString(request.resolve().toJSON());
    const nlohmann::json object = nlohmann::json::parse(text);
    for (const char* key :
         {"appVersion", "appBundleIdentifier", "groupId", "expectedGroupId", "groupIdMatchesExpected", "localDeviceKeyId",
          "expectedDeviceKeyId", "deviceKeyIdMatchesExpected", "localDeviceProtection", "partyId", "partyDisplayName", "partyRole"}) {
        EXPECT_FALSE(object.contains(key)) << key;
    }
    // Searches the whole text, so it also covers keys not named in the list above. The fixed note
    // is part of that text and must not contain the word either.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    // The 13 keys left are the required ones that the decoding test removes one by one. A new
    // required member changes this number and belongs in that list too.
    EXPECT_EQ(object.size(), 13u) << text;
    // A false value is written out; only values that are absent lose their key.
    EXPECT_EQ(object.at("storedReferenceMatch"), false);
    EXPECT_EQ(object.at("localRegistration"), "missing-group");

    // An ambiguous project names no group and no party either.
    ContinuityRequest ambiguous = registered(LocalRowKind::confirmed);
    ambiguous.groups.push_back(continuityGroup("demo-again", "demo", LocalRowKind::confirmed));
    const nlohmann::json ambiguousObject = encoded(ambiguous.resolve());
    EXPECT_EQ(ambiguousObject.at("localRegistration"), "ambiguous");
    for (const char* key : {"groupId", "partyId", "partyDisplayName", "partyRole"}) EXPECT_FALSE(ambiguousObject.contains(key)) << key;
}

TEST(DeviceContinuityReceipt, EncodesAsOneSortedBridgeDocument) {
    // An id-only row needs no key, so the whole document is fixed.
    ContinuityRequest request;
    // Starts without a row for this machine because its real key id is generated at run time and
    // would make the expected text differ between runs. A row with a constant id is added instead.
    request.groups = {continuityGroup("demo-group", "demo", LocalRowKind::none)};
    request.groups[0].parties[1].devices.push_back(continuityDevice("devkey_0123456789abcdef0123456789abcdef"));
    request.localDeviceKeyId = "devkey_0123456789abcdef0123456789abcdef";
    request.expectedGroupId = "demo-group";
    request.expectedDeviceKeyId = "devkey_0123456789abcdef0123456789abcdef";
    request.protection = DeviceContinuityProtection::loginKeychain;
    const std::string text = BridgeJSON::encodeString(request.resolve().toJSON());
    // Compares the exact text, which fixes the key order, the lack of whitespace and the date
    // format along with the values. An added, renamed or reordered key fails here even if decoding
    // would still work.
    EXPECT_EQ(text,
              "{\"appBundleIdentifier\":\"brassfield.quillmark\",\"appInstallation\":\"system-applications\","
              "\"appVersion\":\"1.4.2\",\"canonicalAppInstance\":true,\"continuityState\":\"matching-legacy-id-only\","
              "\"custodyConfirmationState\":\"unavailable\",\"deviceKeyIdMatchesExpected\":true,"
              "\"expectedDeviceKeyId\":\"devkey_0123456789abcdef0123456789abcdef\",\"expectedGroupId\":\"demo-group\","
              "\"generatedAt\":\"2026-02-01T10:00:00Z\",\"groupId\":\"demo-group\",\"groupIdMatchesExpected\":true,"
              "\"localDeviceKeyId\":\"devkey_0123456789abcdef0123456789abcdef\",\"localDeviceProtection\":\"login-keychain\","
              "\"localRegistration\":\"registered\",\"nextAction\":\"preserve-identity-confirm-recovery-device\","
              "\"note\":\"This local receipt does not prove operator-side public-key retention, app presentation, a human "
              "decision, an assist grant or tunnel, or recovery readiness.\",\"partyDisplayName\":\"Bo\","
              "\"partyId\":\"party-bo\",\"partyRole\":\"successor\",\"project\":\"demo\",\"retainedPublicKeyState\":\"id-only\","
              "\"runningAppInstanceCount\":1,\"schemaVersion\":\"vantle.device-continuity-receipt.v1\","
              "\"storedReferenceMatch\":true}");

    // The note and the label are the same in every receipt, whatever it says.
    ContinuityRequest bare;
    // This receipt reports a missing group on another copy, far from the one above, so an equal
    // note shows that its wording does not depend on the verdict.
    bare.app = otherCopy();
    const nlohmann::json other = encoded(bare.resolve());
    EXPECT_EQ(other.at("note"), nlohmann::json::parse(text).at("note"));
    EXPECT_EQ(other.at("schemaVersion"), "vantle.device-continuity-receipt.v1");
}

// Decoding accepts only these exact texts, so renaming one makes receipts already written with the
// old name unreadable. Some do not follow from the enumerator: reconnectOrEnroll is written with
// "this-mac" at its end.
TEST(DeviceContinuityReceipt, EnumerationsHaveTheirRawNames) {
    EXPECT_EQ(rawValue(DeviceContinuityNextAction::preserveAndConfirmRecoveryDevice), "preserve-identity-confirm-recovery-device");
    EXPECT_EQ(rawValue(DeviceContinuityNextAction::reconnectOrEnroll), "reconnect-or-enroll-this-mac");
    EXPECT_EQ(rawValue(DeviceContinuityNextAction::useCanonicalInstance), "use-canonical-instance");
    EXPECT_EQ(rawValue(DeviceContinuityNextAction::inspectLocalRegistry), "inspect-local-registry");
    EXPECT_EQ(rawValue(DeviceContinuityState::matchingLegacyIdOnly), "matching-legacy-id-only");
    EXPECT_EQ(rawValue(DeviceContinuityState::mismatchOrMissing), "mismatch-or-missing");
    EXPECT_EQ(rawValue(DeviceContinuityState::custodyConfirmed), "custody-confirmed");
    EXPECT_EQ(rawValue(DeviceContinuityRegistration::missingGroup), "missing-group");
    EXPECT_EQ(rawValue(DeviceContinuityPublicKeyState::idOnly), "id-only");
    EXPECT_EQ(rawValue(DeviceContinuityInstallation::systemApplications), "system-applications");
    EXPECT_EQ(rawValue(DeviceContinuityInstallation::userApplications), "user-applications");
    // The identity store's own names for the same protections.
    EXPECT_EQ(rawValue(DeviceContinuityProtection::dataProtectionKeychain), "data-protection-keychain");
    EXPECT_EQ(rawValue(DeviceContinuityProtection::loginKeychain), "login-keychain");
    EXPECT_EQ(rawValue(DeviceContinuityProtection::deviceOnlyFile), "device-only-file");
    EXPECT_EQ(rawValue(DeviceContinuityProtection::fileFallback), "file-fallback");
}

// Fills each optional member. The expected group id holds and the expected key id fails, so the
// two match flags carry different values and a mix-up between them would show. The failed
// expectation also makes reconnectOrEnroll the next action, while the party is still present
// because the row exists.
DeviceContinuityReceipt everyFieldReceipt() {
    ContinuityRequest request = registered(LocalRowKind::confirmed);
    request.expectedGroupId = "demo-group";
    request.expectedDeviceKeyId = "devkey_elsewhere";
    request.protection = DeviceContinuityProtection::fileFallback;
    request.app.installation = DeviceContinuityInstallation::userApplications;
    return request.resolve();
}

TEST(DeviceContinuityReceipt, DecodingRefusesEveryTextButTheRawNames) {
    const nlohmann::json good = encoded(everyFieldReceipt());
    EXPECT_EQ(good.at("nextAction"), "reconnect-or-enroll-this-mac");
    const struct {
        const char* key;
        const char* text;
    } rows[] = {
        {"nextAction", "reconnect-or-enroll"},                   // the kebab-case of the case name
        {"nextAction", "preserve-and-confirm-recovery-device"},  // likewise
        {"nextAction", "reconnectOrEnroll"},
        {"nextAction", "Reconnect-or-enroll-this-mac"},
        {"nextAction", "PRESERVE-IDENTITY"},
        {"nextAction", " preserve-identity"},
        {"continuityState", "Unknown"},
        {"continuityState", "matchingLegacyIdOnly"},
        {"localRegistration", "missingGroup"},
        {"retainedPublicKeyState", "ID-only"},
        {"custodyConfirmationState", "confirmed "},
        {"appInstallation", "systemApplications"},
        {"localDeviceProtection", "Login-keychain"},
        {"partyRole", "Successor"},
    };
    // Starts from the good document each time and spoils a single value, so the key named in the
    // error must be the one that was changed. Case, stray spaces and enumerator names are not
    // tolerated.
    for (const auto& row : rows) {
        nlohmann::json altered = good;
        altered[row.key] = row.text;
        try {
            DeviceContinuityReceipt::decode(altered);
            ADD_FAILURE() << row.key << " \"" << row.text << "\" decoded";
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), DocumentError::Case::dataCorrupted) << row.text;
            EXPECT_EQ(error.key(), row.key) << row.text;
        }
    }

    // The rest of the document still says mismatch-or-missing, which does not go with this action.
    // It decodes all the same: members are read one by one, and the verdict is not worked out
    // again.
    nlohmann::json odd = good;
    odd["nextAction"] = "preserve-identity-confirm-recovery-device";
    EXPECT_EQ(DeviceContinuityReceipt::decode(odd).nextAction, DeviceContinuityNextAction::preserveAndConfirmRecoveryDevice);

    // Required members must be there with their types; optional ones may be missing.
    for (const char* key : {"schemaVersion", "generatedAt", "project", "appInstallation", "runningAppInstanceCount", "canonicalAppInstance",
                            "localRegistration", "storedReferenceMatch", "retainedPublicKeyState", "custodyConfirmationState",
                            "continuityState", "nextAction", "note"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(DeviceContinuityReceipt::decode(missing), DocumentError) << key;
    }
    // The text "1" is not turned into a number; a member of the wrong type is refused just like a
    // missing one.
    nlohmann::json mistyped = good;
    mistyped["runningAppInstanceCount"] = "1";
    EXPECT_THROW(DeviceContinuityReceipt::decode(mistyped), DocumentError);
}

TEST(DeviceContinuityReceipt, RoundTripsEveryField) {
    DeviceContinuityReceipt full = everyFieldReceipt();
    // Makes the time 10:00:00.750. Encoding must cut this to 10:00:00, since rounding would give
    // 10:00:01 and the comparison with the fixed date would fail.
    full.generatedAt += std::chrono::milliseconds(750);
    // Tests presence, not truth: the device key flag holds false here and still passes. Without
    // this check the round trip could succeed on members that were never set.
    ASSERT_TRUE(full.partyId && full.groupIdMatchesExpected && full.deviceKeyIdMatchesExpected && full.localDeviceProtection);
    const DeviceContinuityReceipt back = DeviceContinuityReceipt::decode(BridgeJSON::decode(BridgeJSON::encodeString(full.toJSON())));
    EXPECT_EQ(back.generatedAt, continuityWhen) << "whole seconds only";
    // The lost fraction is the one allowed difference; it is taken out so that the remaining
    // members can be compared in one step.
    full.generatedAt = continuityWhen;
    EXPECT_EQ(back, full);

    ContinuityRequest bare;
    bare.localDeviceKeyId.reset();
    bare.protection.reset();
    bare.app = otherCopy();
    bare.app.version.reset();
    const DeviceContinuityReceipt sparse = bare.resolve();
    nlohmann::json object = encoded(sparse);
    object["somethingNew"] = 7;                                       // unknown keys are ignored
    object["schemaVersion"] = "vantle.device-continuity-receipt.v2";  // and the label is taken as it stands
    // Only the label differs from the original, so equality also proves that the unknown key left
    // no trace and that the absent members came back absent.
    DeviceContinuityReceipt expected = sparse;
    expected.schemaVersion = "vantle.device-continuity-receipt.v2";
    EXPECT_EQ(DeviceContinuityReceipt::decode(object), expected);
}

}  // namespace
}  // namespace vantle
