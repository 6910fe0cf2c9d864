#include "Vantle/Browser/BrowserCredentialLane.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Browser/OperatorBrowserCapture.h"
#include "Vantle/Operator/Credentials/OperatorError.h"
#include "Vantle/Projects/ProjectKeysLaneSupport.h"
#include "VantleBrowserProtocol/BrowserCredentialEnvelope.h"
#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"
#include "VantleBrowserProtocol/BrowserCredentialText.h"
#include "VantleBrowserProtocol/BrowserImportReplayLedger.h"
#include "VantleBrowserProtocol/BrowserSecretCapture.h"
#include "Vantle/Operator/Credentials/OperatorLaneAudit.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/JoinedText.h"
#include "VantleProjectProtocol/KeysCommandParser.h"
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantleProjectProtocol/ProjectKeyRead.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <functional>
#include <optional>

namespace vantle::BrowserCredentialLane {

namespace {

constexpr int exitNotTrusted = 2;
constexpr std::size_t browserLaneMessageCharacters = 500;
constexpr std::string_view deviceAuthenticationFailed = "Device authentication failed or was cancelled";
const std::string noCustodyIdentity = std::string(PlatformWords::thisComputerCapitalized) + " has no custody-eligible Vantle identity";
// A capture envelope is at most 32768 bytes; one byte more is enough for its reader to refuse it.
constexpr std::size_t captureInputLimit = BrowserSecretCaptureEnvelope::maxBytes + 1;

[[noreturn]] void refuseLane(std::string_view message) { throw BrowserCredentialError::invalid(std::string(message)); }

int failBrowserLane(std::string_view message) {
    return OperatorLaneOutput::fail(OperatorTextCut::prefix(message, browserLaneMessageCharacters), LaneExit::failure);
}

// One document and a line feed; the write's outcome does not change the status.
int emitDocument(const BridgeJSONValue& document, int status = LaneExit::success) {
    return OperatorLaneOutput::emitDocument(document, status, browserLaneMessageCharacters, LaneExit::failure);
}

// The device owner's approval on this thread (the password dialog runs its loop here). Any
// refusal, cancellation or unavailability is the one sentence; the platform's reason is dropped.
void approveAsOwner(const std::string& reason) {
    try {
        if (LaneDeviceOwner::unavailableReason()) throw OperatorError::io(std::string(deviceAuthenticationFailed));
        LaneDeviceOwner::authenticator()->evaluateDeviceOwner(reason);
    } catch (const std::exception& error) {
        throw BrowserCredentialError::io(DeviceOwnerRefusal::toKeep(error).value_or(std::string(deviceAuthenticationFailed)));
    }
}

// This computer's identity as it is, never made here; nothing when there is none fit for custody.
std::shared_ptr<const DeviceIdentity> custodyIdentity() {
    const std::optional<LoadedDeviceIdentity> loaded = DeviceIdentityStore(Locations::mainBundlePath()).loadExistingWithProtection();
    if (!loaded || !DeviceIdentityProtections::custodyEligible(loaded->protection)) return nullptr;
    return loaded->identity;
}

std::string utcWholeSeconds(BridgeDate date) { return BridgeJSON::formatDate(date); }

// What the two capture lanes share: the registry check, the identity, the owner's approval, the
// attestation on stdout, the envelope on stdin and its opening.
struct CaptureSession {
    std::string project;
    std::string field;
    BrowserCaptureCommandOptions options;
    std::function<bool(const BrowserCredentialManifest&)> permits;
    std::string refusal;
    std::string reason;
};

SecretBytes runCaptureSession(const CaptureSession& session, const OperatorLaneAudit& record) {
    const std::optional<BrowserCredentialRegistration> registration =
        BrowserCredentialRegistrationStore().registration(session.options.provider);
    if (!registration || registration->digest != session.options.connectorDigest ||
        registration->manifest.trustedCaptureSources().empty() || !session.permits(registration->manifest)) {
        record(OperatorAuditOutcome::policyRefused);
        refuseLane(session.refusal);
    }
    const std::shared_ptr<const DeviceIdentity> identity = custodyIdentity();
    if (!identity) {
        record(OperatorAuditOutcome::policyRefused);
        refuseLane(noCustodyIdentity);
    }
    try {
        approveAsOwner(session.reason);
    } catch (const BrowserCredentialError&) {
        record(OperatorAuditOutcome::authenticationFailed);
        throw;
    }
    const BrowserCaptureCommandOptions& options = session.options;
    const BrowserSecretCapturePending pending = BrowserSecretCaptureOperation::begin(
        *identity, options.sessionId, options.namespaceId, options.provider, options.account, options.connectorDigest, Uuid::random(),
        session.project, session.field, options.origin, options.target, options.property, Clock::system().now(), captureLifetimeSeconds);
    (void)emitDocument(pending.attestation().toJSON());
    const std::optional<SecretBytes> envelope = ProjectKeysLaneSupport::readStandardInput(captureInputLimit);
    // More than the limit: refused by the opener as too large, without holding it all.
    const Bytes oversized(captureInputLimit, ' ');
    return envelope ? pending.open(ByteView(envelope->data(), envelope->size()), registration->manifest.trustedCaptureSources(),
                                   Clock::system().now())
                    : pending.open(ByteView(oversized), registration->manifest.trustedCaptureSources(), Clock::system().now());
}

// The receipt of a stored capture, with a note when the audit could not keep its line.
template <class Receipt>
int emitCaptured(Receipt receipt, const OperatorLaneAudit& record) {
    if (!record(OperatorAuditOutcome::success)) receipt.auditNote = OperatorAuditStore::notRecordedNote("capture");
    return emitDocument(receipt.toJSON());
}

}  // namespace

// Hand-written: each receipt is a few members computed by its subcommand (a status by outcome, a key id, whole seconds).
int trust(const std::vector<std::string>& arguments) {
    try {
        if (arguments.size() != 5 || arguments[1] != "--file" || arguments[3] != "--digest") refuseLane(trustUsage);
        Bytes bytes;
        try {
            bytes = PrivateFiles::read(arguments[2], BrowserCredentialManifest::maxBytes + 1);
        } catch (const PrivateFileError& error) {
            if (error.kind() != PrivateFileError::Case::tooLarge) refuseLane("The browser credential manifest could not be read");
            bytes = Bytes(BrowserCredentialManifest::maxBytes + 1, ' ');
        } catch (const std::exception&) {
            refuseLane("The browser credential manifest could not be read");
        }
        const BrowserCredentialManifest manifest = BrowserCredentialManifest::parse(ByteView(bytes));
        if (manifest.digest() != arguments[4]) refuseLane("The browser credential manifest changed after validation");
        approveAsOwner("Trust " + manifest.provider + " for " + manifest.humanTrustDescription() + " at " + joined(manifest.origins, ", "));
        const BrowserCredentialRegistration registration =
            BrowserCredentialRegistrationStore().trust(manifest, ParentChainCallerNamer::ofThisProcess(), Clock::system().now());
        BridgeJSONValue result = BridgeJSONValue::object();
        result.set("digest", registration.digest);
        result.set("provider", registration.manifest.provider);
        result.set("registeredAt", utcWholeSeconds(registration.registeredAt));
        result.set("status", "trusted");
        return emitDocument(result);
    } catch (const std::exception& error) {
        return failBrowserLane(error.what());
    }
}

int revoke(const std::vector<std::string>& arguments) {
    try {
        if (arguments.size() != 2 || !AgentGrammar::isIdentifier(arguments[1], 64)) refuseLane(revokeUsage);
        const std::string& provider = arguments[1];
        approveAsOwner("Stop allowing Vantle to fill credentials into " + provider + " browser sessions");
        const bool removed = BrowserCredentialRegistrationStore().revoke(provider);
        BridgeJSONValue result = BridgeJSONValue::object();
        result.set("provider", provider);
        result.set("status", removed ? "revoked" : "not-trusted");
        return emitDocument(result, removed ? LaneExit::success : exitNotTrusted);
    } catch (const std::exception& error) {
        return failBrowserLane(error.what());
    }
}

int captureIssuer(const std::vector<std::string>& arguments) {
    try {
        if (arguments.size() != 3 || arguments[1] != "--namespace" || !AgentGrammar::isIdentifier(arguments[2], 128))
            refuseLane(captureIssuerUsage);
        const std::shared_ptr<const DeviceIdentity> identity = custodyIdentity();
        if (!identity) refuseLane(noCustodyIdentity);
        BridgeJSONValue receipt = BridgeJSONValue::object();
        receipt.set("schemaVersion", "vantle.browser-secret-capture-issuer/v1");
        receipt.set("namespace", arguments[2]);
        receipt.set("keyId", DevicePublicKey::keyID(ByteView(identity->publicKey().x963())));
        receipt.set("publicKeyJwk", BrowserSecretCaptureOperation::issuerPublicJWK(*identity).toJSON());
        return emitDocument(receipt);
    } catch (const std::exception& error) {
        return failBrowserLane(error.what());
    }
}

int envelope(const std::vector<std::string>& arguments) {
    if (arguments.size() != 4 || arguments[3] != "--request-stdin") {
        ProjectKeysLaneSupport::writeError(envelopeUsage, 0);
        return LaneExit::usage;
    }
    const std::string& project = arguments[1];
    const std::string& field = arguments[2];
    const OperatorLaneAudit record(ProjectKeyCatalog::account(project, field), OperatorAuditLane::browserDelivery);
    std::optional<BrowserSecretImportEnvelope> sealed;
    try {
        const std::optional<SecretBytes> input = ProjectKeysLaneSupport::readStandardInput(BrowserSecretImportRequest::maxBytes + 1);
        const Bytes tooLarge(BrowserSecretImportRequest::maxBytes + 1, ' ');
        BrowserSecretImportRequest request;
        try {
            request = BrowserSecretImportRequest::parse(input ? ByteView(input->data(), input->size()) : ByteView(tooLarge),
                                                        Clock::system().now());
        } catch (const std::exception&) {
            record(OperatorAuditOutcome::destinationError);
            throw;
        }
        if (request.binding.project != project || request.binding.field != field) {
            record(OperatorAuditOutcome::policyRefused);
            refuseLane("The browser request does not match the requested custody coordinate");
        }
        SecretBytes value;
        try {
            const ProjectKeysLaneSupport::KeychainAccess keychain = ProjectKeysLaneSupport::keychainAccess();
            const ProjectKeyStore store;
            value = ProjectKeyReadOperation(store, *keychain.reader).read(project, field);
        } catch (const std::exception&) {
            record(OperatorAuditOutcome::notStored);
            throw;
        }
        try {
            sealed = BrowserCredentialEnvelopeOperation(BrowserCredentialRegistrationStore())
                         .makeEnvelope(request, ByteView(value.data(), value.size()), Clock::system().now());
        } catch (const std::exception&) {
            record(OperatorAuditOutcome::destinationError);
            throw;
        }
        // A request is answered once: a copy of it, within its window, gets nothing.
        try {
            BrowserImportReplayLedger().claim(request, Clock::system().now());
        } catch (const std::exception&) {
            sealed.reset();
            record(OperatorAuditOutcome::policyRefused);
            throw;
        }
    } catch (const std::exception& error) {
        return failBrowserLane(error.what());
    }
    record(OperatorAuditOutcome::success);
    Bytes bytes;
    try {
        bytes = BridgeJSON::encode(sealed->toJSON());
    } catch (const std::exception& error) {
        record(OperatorAuditOutcome::destinationError);
        return failBrowserLane(error.what());
    }
    ProjectKeysLaneSupport::writeDocument(std::move(bytes));
    return LaneExit::success;
}

int capture(const std::vector<std::string>& arguments) {
    std::string project, field;
    BrowserCaptureCommandOptions options;
    try {
        if (arguments.size() < 4) refuseLane(captureUsage);
        project = arguments[1];
        field = arguments[2];
        if (!AgentGrammar::isIdentifier(project, 128) || !AgentGrammar::isIdentifier(field, 128))
            refuseLane("The browser capture project or field is invalid");
        options = BrowserCaptureCommandOptions::parse(std::vector<std::string>(arguments.begin() + 3, arguments.end()));
    } catch (const std::exception& error) {
        return failBrowserLane(error.what());
    }
    const OperatorLaneAudit record(ProjectKeyCatalog::account(project, field), OperatorAuditLane::browserCapture);
    try {
        const std::string prefix = BrowserCredentialText::projectFieldPrefix(project);
        if (field.compare(0, prefix.size(), prefix) != 0) {
            record(OperatorAuditOutcome::policyRefused);
            refuseLane("The browser capture field is not scoped to its project");
        }
        ProjectKeyStore store;
        if (!store.project(project)) {
            record(OperatorAuditOutcome::policyRefused);
            throw ProjectKeyIngestError::unauthorizedProject(project);
        }
        CaptureSession session{project,
                               field,
                               options,
                               [&](const BrowserCredentialManifest& manifest) {
                                   return manifest.permitsCapture(field, options.origin, options.target, options.property);
                               },
                               "The trusted browser connector does not permit this capture destination",
                               "Capture one " + options.provider + " secret for " + options.account + " directly into " + field +
                                   " for the " + project + " project"};
        SecretBytes value = runCaptureSession(session, record);
        const ProjectKeysLaneSupport::KeychainAccess keychain = ProjectKeysLaneSupport::keychainAccess();
        // The owner approved exactly this capture a moment ago; the ingest does not ask again.
        struct Preauthorized final : DeviceAuthenticationEvaluating {
            void evaluateDeviceOwner(const std::string&) override {}
        } preauthorized;
        ProjectKeyIngestOperation ingest(store, *keychain.writer, *keychain.reader, preauthorized, record.journal());
        ProjectKeyIngestReceipt receipt =
            ingest.ingest(project, field, ByteView(value.data(), value.size()), OperatorIngestSource::standardInput(), record.caller());
        value.wipe();
        return emitCaptured(std::move(receipt), record);
    } catch (const std::exception& error) {
        record(OperatorAuditOutcome::destinationError);
        return failBrowserLane(error.what());
    }
}

int operatorCapture(const std::vector<std::string>& arguments) {
    OperatorLaneAudit record("operator-browser-capture", OperatorAuditLane::browserCapture);
    try {
        if (arguments.size() < 3) refuseLane(operatorCaptureUsage);
        const OperatorCredential credential = OperatorCredentialCatalog::credential(arguments[1]);
        record.setCredential(credential.name);
        if (credential.valueKind.kind != OperatorCredentialValueKind::Case::googleMailAppPassword) {
            record(OperatorAuditOutcome::policyRefused);
            refuseLane("Operator browser capture currently accepts only Google Mail App Password credentials");
        }
        const BrowserCaptureCommandOptions options =
            BrowserCaptureCommandOptions::parse(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
        const std::string& mailbox = credential.valueKind.mailbox;
        if (Unicode::lowercased(options.account) != Unicode::lowercased(mailbox)) {
            record(OperatorAuditOutcome::policyRefused);
            refuseLane("The browser capture account does not match the operator credential mailbox");
        }
        CaptureSession session{
            "operator",
            "OPERATOR_" + BrowserCredentialText::projectFieldPrefix(credential.name),
            options,
            [&](const BrowserCredentialManifest& manifest) {
                return manifest.permitsOperatorCapture(credential.name, options.origin, options.target, options.property);
            },
            "The trusted browser connector does not permit this operator capture destination",
            "Capture one " + options.provider + " Google App Password for " + mailbox + " directly into " + credential.name};
        SecretBytes value = runCaptureSession(session, record);
        const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
        if (!Unicode::isValidUTF8(text)) {
            value.wipe();
            refuseLane("The captured operator credential is not valid UTF-8");
        }
        const ProjectKeysLaneSupport::KeychainAccess keychain = ProjectKeysLaneSupport::keychainAccess();
        const OperatorBrowserCaptureOperation operation(OperatorCredentialValueValidator(), keychain.writer, keychain.reader);
        OperatorIngestReceipt receipt = operation.store(text, credential);
        value.wipe();
        return emitCaptured(std::move(receipt), record);
    } catch (const std::exception& error) {
        record(OperatorAuditOutcome::destinationError);
        return failBrowserLane(error.what());
    }
}

}  // namespace vantle::BrowserCredentialLane
