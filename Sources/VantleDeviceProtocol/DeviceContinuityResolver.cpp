/*
 * Works out, from its arguments alone, whether this machine's key id is registered in the one
 * group of a project, and writes the findings into a receipt. The request is checked first, then
 * the groups; after that one group is picked, the device row is looked up in it, the expected ids
 * are compared, and the states and verdict are derived. Later steps lean on earlier ones: a row
 * implies a chosen group, and a kept public key implies a row. The time comes in as an argument
 * and nothing is stored between calls.
 */
#include "VantleDeviceProtocol/DeviceContinuityResolver.h"

#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"

#include <cstddef>
#include <string_view>

namespace vantle::DeviceContinuityResolver {

namespace {

constexpr std::int64_t maximumRunningInstances = 64;
constexpr std::size_t maximumVersionBytes = 64;
// The text limits count bytes, not characters: 128 two-byte letters make 256 bytes and are one too
// many here.
constexpr std::size_t maximumBundleIdentifierBytes = 255;

// 1 to 64 bytes, each printable ASCII (space included): a version is shown and compared as it
// stands, so nothing that renders differently or not at all gets in.
bool isAcceptableVersion(std::string_view version) {
    if (version.empty() || version.size() > maximumVersionBytes) return false;
    for (char c : version) {
        // Read as unsigned, byte 0xC3 is 195 and fails the upper bound on every platform, so a
        // version with an accented letter is refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

// 1 to 255 bytes of letters, numbers, "." and "-", judged per user-perceived character as the
// identifier grammar judges them. Unlike an identifier, "_" is refused and any character may come
// first.
bool isAcceptableBundleIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > maximumBundleIdentifierBytes) return false;
    if (!Unicode::isValidUTF8(identifier)) return false;
    for (const std::string& character : Unicode::graphemeClusters(identifier)) {
        if (character == "." || character == "-") continue;
        const std::optional<std::u32string> scalars = Unicode::decodeUTF8(character);
        if (!scalars || scalars->empty()) return false;
        // Only the first scalar of a character decides. An "e" followed by a combining accent
        // passes as a letter, while a "." followed by one is no longer equal to "." and fails
        // here.
        if (!Unicode::isAlphabetic(scalars->front()) && !Unicode::hasNumericType(scalars->front())) return false;
    }
    return true;
}

// Absent optionals pass and present ones must be well formed: no version is acceptable, an empty
// version is not.
bool isRequestValid(const std::string& project, const std::optional<std::string>& expectedGroupId,
                    const std::optional<std::string>& expectedDeviceKeyId, const std::optional<std::string>& localDeviceKeyId,
                    const DeviceContinuityAppFacts& app) {
    if (!AgentGrammar::isIdentifier(project, 128)) return false;
    if (expectedGroupId && !AgentGrammar::isIdentifier(*expectedGroupId, 64)) return false;
    if (expectedDeviceKeyId && !AgentGrammar::isIdentifier(*expectedDeviceKeyId, 128)) return false;
    if (localDeviceKeyId && !AgentGrammar::isIdentifier(*localDeviceKeyId, 128)) return false;
    // Default-constructed app facts carry a count of 0 and so fail here; the caller has to fill in
    // at least 1.
    if (app.runningInstanceCount < 1 || app.runningInstanceCount > maximumRunningInstances) return false;
    if (app.version && !isAcceptableVersion(*app.version)) return false;
    if (app.bundleIdentifier && !isAcceptableBundleIdentifier(*app.bundleIdentifier)) return false;
    // Only an instance that can say exactly which app it is, and is the one running copy in a
    // known place, may claim to speak for this machine.
    if (app.canonicalInstance && (!app.version || !app.bundleIdentifier || app.runningInstanceCount != 1 ||
                                  app.installation == DeviceContinuityInstallation::other)) {
        return false;
    }
    return true;
}

// Points into the caller's groups, so it holds only while they stay alive and unmoved. resolve()
// copies what it needs into the receipt before returning.
struct LocalRow {
    const Party* party = nullptr;
    const DeviceKeyReference* device = nullptr;
};

// The first device row, parties and devices in stored order, whose id is this machine's key id.
std::optional<LocalRow> findLocalRow(const SecretGroup& group, const std::string& localDeviceKeyId) {
    // Both loops must bind by reference: the addresses taken below would dangle if party or device
    // were a copy.
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            if (Unicode::canonicallyEquivalent(device.id, localDeviceKeyId)) return LocalRow{&party, &device};
    return std::nullopt;
}

}  // namespace

DeviceContinuityReceipt resolve(const std::string& project, const std::optional<std::string>& expectedGroupId,
                                const std::optional<std::string>& expectedDeviceKeyId, const std::vector<SecretGroup>& groups,
                                const std::optional<std::string>& localDeviceKeyId,
                                const std::optional<DeviceContinuityProtection>& localDeviceProtection, const DeviceContinuityAppFacts& app,
                                BridgeDate generatedAt) {
    if (!isRequestValid(project, expectedGroupId, expectedDeviceKeyId, localDeviceKeyId, app)) {
        DeviceProtocolError::refuse(std::string(invalidRequestMessage));
    }
    // Covers the groups of other projects too, before any of them is matched.
    for (const SecretGroup& group : groups) group.validate();

    const SecretGroup* chosen = nullptr;
    std::size_t candidates = 0;
    for (const SecretGroup& group : groups) {
        // Two spellings of a project name that are canonically equivalent count as one project, so
        // a group under each makes the choice ambiguous.
        if (!Unicode::canonicallyEquivalent(group.project, project)) continue;
        ++candidates;
        chosen = &group;
    }
    const bool ambiguous = candidates > 1;
    // With several matches chosen still holds the last one. Clearing it keeps an arbitrary group's
    // id and party out of the receipt and leaves the row lookup below with nothing to search.
    if (candidates != 1) chosen = nullptr;

    std::optional<LocalRow> row;
    if (chosen && localDeviceKeyId) row = findLocalRow(*chosen, *localDeviceKeyId);

    std::optional<bool> groupIdMatchesExpected;
    // An expected group with none chosen gives false, not absent, so a missing or ambiguous group
    // also counts as a mismatch. The device key id below follows the same rule when this machine
    // has none.
    if (expectedGroupId) groupIdMatchesExpected = chosen && Unicode::canonicallyEquivalent(chosen->id, *expectedGroupId);
    std::optional<bool> deviceKeyIdMatchesExpected;
    if (expectedDeviceKeyId) {
        deviceKeyIdMatchesExpected = localDeviceKeyId && Unicode::canonicallyEquivalent(*localDeviceKeyId, *expectedDeviceKeyId);
    }
    // An empty optional is not equal to false, so an id nobody expected is no mismatch. Writing
    // !groupIdMatchesExpected would test presence instead.
    const bool expectationMismatch = groupIdMatchesExpected == false || deviceKeyIdMatchesExpected == false;

    DeviceContinuityReceipt receipt;
    receipt.generatedAt = generatedAt;
    receipt.project = project;
    receipt.appVersion = app.version;
    receipt.appBundleIdentifier = app.bundleIdentifier;
    receipt.appInstallation = app.installation;
    receipt.runningAppInstanceCount = app.runningInstanceCount;
    receipt.canonicalAppInstance = app.canonicalInstance;
    if (chosen) receipt.groupId = chosen->id;
    receipt.expectedGroupId = expectedGroupId;
    receipt.groupIdMatchesExpected = groupIdMatchesExpected;
    receipt.localDeviceKeyId = localDeviceKeyId;
    receipt.expectedDeviceKeyId = expectedDeviceKeyId;
    receipt.deviceKeyIdMatchesExpected = deviceKeyIdMatchesExpected;
    receipt.localDeviceProtection = localDeviceProtection;
    // A row alone is not enough. If the key id is found in the chosen group but another group id
    // was expected, this is false while the party fields and the registered state still report the
    // row.
    receipt.storedReferenceMatch = row.has_value() && !expectationMismatch;
    // Setting the three together keeps them all present or all absent.
    if (row) {
        receipt.partyId = row->party->id;
        receipt.partyDisplayName = row->party->displayName;
        receipt.partyRole = row->party->role;
    }

    // Has to return before the general derivation, where the cleared chosen would be reported as a
    // missing group.
    if (ambiguous) {
        receipt.localRegistration = DeviceContinuityRegistration::ambiguous;
        receipt.retainedPublicKeyState = DeviceContinuityPublicKeyState::unknown;
        receipt.custodyConfirmationState = DeviceContinuityCustodyState::unknown;
        receipt.continuityState = DeviceContinuityState::unknown;
        receipt.nextAction =
            app.canonicalInstance ? DeviceContinuityNextAction::inspectLocalRegistry : DeviceContinuityNextAction::useCanonicalInstance;
        return receipt;
    }

    // The states and the verdict both read these two flags, which keeps them consistent with each
    // other.
    const bool rowKeepsPublicKey = row && row->device->publicKey.has_value();
    const bool rowCustodyVerified = row && row->device->custodyPairingVerified();
    receipt.localRegistration = !chosen ? DeviceContinuityRegistration::missingGroup
                                : row   ? DeviceContinuityRegistration::registered
                                        : DeviceContinuityRegistration::unregistered;
    receipt.retainedPublicKeyState = !row                ? DeviceContinuityPublicKeyState::unavailable
                                     : rowKeepsPublicKey ? DeviceContinuityPublicKeyState::retained
                                                         : DeviceContinuityPublicKeyState::idOnly;
    // The key is tested first, so a row without one is unavailable whatever its pairing says. No
    // row ends here as well, since rowKeepsPublicKey is then false.
    receipt.custodyConfirmationState = !rowKeepsPublicKey   ? DeviceContinuityCustodyState::unavailable
                                       : rowCustodyVerified ? DeviceContinuityCustodyState::confirmed
                                                            : DeviceContinuityCustodyState::unconfirmed;

    // The verdict: the first row that holds.
    struct Verdict {
        DeviceContinuityState state;
        DeviceContinuityNextAction action;
    };
    // The order matters. An instance that is not canonical gets unknown whatever was found, though
    // the state fields above still show the findings. The test for no row must precede the one for
    // no public key, which also holds without a row and would report a legacy match. For example,
    // a canonical instance with no expected ids and a row whose key is kept but whose pairing is
    // unverified falls through to enrolled.
    const Verdict verdict =
        !app.canonicalInstance ? Verdict{DeviceContinuityState::unknown, DeviceContinuityNextAction::useCanonicalInstance}
        : expectationMismatch  ? Verdict{DeviceContinuityState::mismatchOrMissing, DeviceContinuityNextAction::reconnectOrEnroll}
        : !chosen              ? Verdict{DeviceContinuityState::mismatchOrMissing, DeviceContinuityNextAction::reconnectOrEnroll}
        : !row                 ? Verdict{DeviceContinuityState::mismatchOrMissing, DeviceContinuityNextAction::reconnectOrEnroll}
        : !rowKeepsPublicKey
            ? Verdict{DeviceContinuityState::matchingLegacyIdOnly, DeviceContinuityNextAction::preserveAndConfirmRecoveryDevice}
        : rowCustodyVerified ? Verdict{DeviceContinuityState::custodyConfirmed, DeviceContinuityNextAction::preserveIdentity}
                             : Verdict{DeviceContinuityState::enrolled, DeviceContinuityNextAction::preserveIdentity};
    receipt.continuityState = verdict.state;
    receipt.nextAction = verdict.action;
    return receipt;
}

}  // namespace vantle::DeviceContinuityResolver
