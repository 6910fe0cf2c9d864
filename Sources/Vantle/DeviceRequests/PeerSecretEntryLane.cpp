/*
 * Runs the two command-line operations on peer secret-entry requests: sending one and waiting for
 * its answer, and listing the recorded ones. request parses options in pairs, and runRequest
 * resolves group, party, device and identity into a Plan. A worker thread then records the
 * request, posts it and runs collection passes until the entry ends or the wait runs out. The
 * worker reports through a Box that is read after the join, and finish turns it into a receipt and
 * an exit status. status expires overdue entries first, then prints the receipts of what the store
 * holds.
 */
#include "Vantle/DeviceRequests/PeerSecretEntryLane.h"

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/DeviceRequests/PeerSecretEntryCollector.h"
#include "Vantle/DeviceRequests/PeerSecretEntryReceipt.h"
#include "Vantle/DeviceRequests/TollhousePeerSecretEntryPlacer.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "Vantle/Requests/RequestedFieldResolver.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "Vantle/DeviceRequests/DeviceRequestsError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <thread>

namespace vantle::PeerSecretEntryLane {

namespace {

using namespace std::chrono_literals;
using State = PendingPeerSecretEntry::State;

constexpr std::chrono::seconds passInterval{2};
// A wait longer than this is as good as endless, and keeps the deadline representable.
constexpr double longestWaitSeconds = 10.0 * 365 * 24 * 3600;

BridgeDate now() { return Clock::system().now(); }

// Cut because the text ends up in printed output, and lower layers set no length limit this lane
// could rely on.
std::string describeError(const std::exception& error) { return cutPeerSecretEntryMessage(error.what()); }

// The result document, printed only when it passes the production tool's value-free walk.
int emit(const BridgeJSONValue& document, int exitCode) {
    // Encoding and walk share one try, so either failure replaces the document with a fixed
    // sentence and exit status 1, even where the caller passed 0 for a placed request.
    std::string text;
    try {
        text = BridgeJSON::encodeString(document);
        TollhouseClient::assertValueFreeSchema(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (...) {
        return OperatorLaneOutput::fail("Could not encode the peer secret-entry result", 1);
    }
    (void)OperatorLaneOutput::emitLine(text);
    return exitCode;
}

int fail(std::string_view message, int exitCode = 1) { return OperatorLaneOutput::fail(message, exitCode); }

// Both sides are composed before they are lowercased, so an accented letter typed as one code
// point matches the same letter stored with a combining mark. It is a substring test: "ann" finds
// "Joanna", and an empty query matches any name.
bool containsIgnoringCase(std::string_view text, std::string_view query) {
    return Unicode::lowercased(Unicode::nfc(text)).find(Unicode::lowercased(Unicode::nfc(query))) != std::string::npos;
}

bool holdsDevice(const Party& party, std::string_view keyId) {
    return std::any_of(party.devices.begin(), party.devices.end(), [&](const DeviceKeyReference& device) { return device.id == keyId; });
}

// The party's device a request goes to: of its devices whose retained key names them, the one
// added last (the first on ties). Only such a device's sealed reply can be verified.
const DeviceKeyReference* responderDevice(const Party& party) {
    const DeviceKeyReference* chosen = nullptr;
    for (const DeviceKeyReference& device : party.devices) {
        // backgroundWork dereferences the chosen device's publicKey without a test, so a device
        // lacking one must not be returned from here.
        if (!device.publicKey || device.publicKey->keyID() != device.id) continue;
        if (!chosen || device.addedAt > chosen->addedAt) chosen = &device;
    }
    return chosen;
}

// The words are those of PendingPeerSecretEntry::status. "placing" and "placing-stale" fall
// through to 1 along with "failed", so a wait that runs out during a placement exits 1, while one
// that runs out undecided exits 3.
int exitStatusOf(std::string_view status) {
    if (status == "placed") return 0;
    if (status == "declined") return 2;
    if (status == "pending" || status == "expired") return 3;
    return 1;
}

// What the lane thread shares with its worker.
struct Box {
    // Entry and error can both be set: the entry then holds the last state known and the error
    // says why the wait ended early. An error alone means that recording or posting did not
    // succeed.
    std::optional<PendingPeerSecretEntry> entry;
    std::optional<std::string> error;
    bool reused = false;
};

// Filled completely by runRequest before the worker starts and only read from then on. It holds
// copies, so nothing in it points into the registry's list.
struct Plan {
    Arguments arguments;
    SecretGroup group;
    Party party;
    DeviceKeyReference device;
    std::shared_ptr<const DeviceIdentity> identity;
    std::string requesterDisplayName;
    std::string operatorID;
    double wait = 0;
};

// Answers an awaiting, live entry for the same group, device and field if there is one, and
// otherwise builds and stores a new one. A reused entry keeps its own reason and id; the reason
// given this time is not sent. It may lack submittedAt, when an earlier run recorded it but failed
// to post, and the caller then posts that same request.
PendingPeerSecretEntry recordedOrReused(const Plan& plan, const OutboundPeerSecretEntryStore& store, const SecretCatalogField& field,
                                        Box& box) {
    const BridgeDate at = now();
    for (const PendingPeerSecretEntry& entry : store.entries()) {
        if (entry.state == State::awaiting && entry.isLive(at) && entry.request.groupId == plan.group.id &&
            entry.responderDeviceKeyId == plan.device.id && entry.request.fieldId == field.id) {
            box.reused = true;
            return entry;
        }
    }
    const Arguments& a = plan.arguments;
    PeerSecretEntryCeremony::RequestFields fields;
    fields.groupId = plan.group.id;
    fields.project = *a.project;
    fields.fieldId = field.id;
    fields.fieldKey = field.key;
    fields.expectedKeyId = a.expectedKeyId;
    fields.requesterDisplayName = plan.requesterDisplayName;
    fields.requesterLabel = a.requester;
    fields.reason = *a.reason;
    // Set when at least one of the four parts was given, so that a request without any carries no
    // empty origin.
    if (a.origin.harness || a.origin.model || a.origin.project || a.origin.sessionId) fields.origin = a.origin;
    fields.id = std::string(PeerSecretEntryPolicy::requestIDPrefix) + Uuid::random();
    // createdAt starts both windows: the peer has 48 h from here to answer, and the entry can be
    // pruned from 96 h on once it has ended.
    fields.createdAt = now();
    PendingPeerSecretEntry entry;
    entry.request = PeerSecretEntryCeremony::buildRequest(fields, *plan.identity);
    entry.groupDisplayName = plan.group.displayName;
    entry.responderDisplayName = plan.party.displayName;
    entry.responderDeviceKeyId = plan.device.id;
    entry.custodyPairingVerified = plan.device.custodyPairingVerified();
    // Stored before it is posted: a collector can match a reply only to an entry in the store, so
    // a posted but unrecorded request could never be answered.
    store.upsert(entry);
    return entry;
}

// Sends the request and then marks it submitted, both in the caller's copy and in the store. If
// the relay refuses, the exception leaves submittedAt unset, which is what makes a later run post
// the entry again.
void post(const Plan& plan, const OutboundPeerSecretEntryStore& store, PendingPeerSecretEntry& entry) {
    const Bytes canonical = BridgeJSON::canonicalData(entry.request.toJSON());
    BridgeJSON::requireCanonical(ByteView(canonical));
    const RelayEnvelope envelope = RelayEnvelope::make(plan.group.id, Uuid::random(), plan.identity->publicKey().keyID(), plan.device.id,
                                                       std::string(RelayMessageKinds::peerSecretRequest.tag),
                                                       Base64::encode(ByteView(canonical)), "-", PeerSecretEntryPolicy::relayTTLSeconds);
    HTTPRelayMailbox(RelayBaseURL::current()).post(envelope);
    const BridgeDate submittedAt = now();
    // The store is changed by transition rather than upsert, which would overwrite the whole entry
    // with this copy. If another collector has already moved it out of awaiting, nothing is
    // written and that result stands.
    entry.submittedAt = submittedAt;
    (void)store.transition(entry.request.id, State::awaiting, [&](PendingPeerSecretEntry stored) {
        stored.submittedAt = submittedAt;
        return stored;
    });
}

// Works in two stages. Until the entry is recorded and posted, an exception leaves only box.error;
// after that box.entry is set, and a later error is reported beside it. The schema is checked
// first, so a wrong project or an undeclared field is refused before anything is stored or sent.
void backgroundWork(const Plan& plan, Box& box) {
    const Arguments& a = plan.arguments;
    const OutboundPeerSecretEntryStore store;
    auto client = std::make_shared<TollhouseClient>(TollhouseRunner::forCurrentAccount());
    PendingPeerSecretEntry entry;
    try {
        const SecretSchema schema = client->schema(*a.project);
        if (schema.project != *a.project || schema.version != 1 || schema.plane != "host")
            throw TollhouseClientError::invalidResponse("Tollhouse returned a schema for the wrong project or plane");
        if (a.expectedKeyId && !AgentGrammar::isKeyId(*a.expectedKeyId))
            DeviceRequestsError::refuse("--replace-existing needs the current 12-character hexadecimal key identity");
        // The expected key id selects the mode: with one, the field is resolved as a replacement,
        // without one as a first intake. A single name goes in, and the first field that comes
        // back is the one requested.
        const std::vector<SecretCatalogField> fields = a.expectedKeyId ? resolveReplacementFields({*a.field}, schema.fields, *a.project)
                                                                       : resolveInitialIntakeFields({*a.field}, schema.fields, *a.project);
        if (fields.empty()) DeviceRequestsError::refuse(SecretFieldRemediation::undeclaredField(*a.field, *a.project));
        entry = recordedOrReused(plan, store, fields.front(), box);
        if (!entry.submittedAt) post(plan, store, entry);
    } catch (const std::exception& error) {
        box.error = describeError(error);
        return;
    }
    box.entry = entry;

    const auto relay = std::make_shared<const HTTPRelayMailbox>(RelayBaseURL::current());
    const PeerSecretEntryCollector collector(store, relay, plan.identity,
                                             std::make_shared<const TollhousePeerSecretEntryPlacer>(client, plan.operatorID));
    const std::string deviceId = plan.device.id;
    const DevicePublicKey deviceKey = *plan.device.publicKey;
    // Knows one device. The collector still takes all live open entries of the store as
    // candidates, so a pass may also settle other requests to this device, while replies from
    // other devices find no key here and stay on the relay if a candidate expects them.
    const PeerSecretEntryCollector::KeyLookup lookup = [&](const std::string& keyId) -> std::optional<DevicePublicKey> {
        if (keyId == deviceId) return deviceKey;
        return std::nullopt;
    };
    // Measured on the steady clock, so setting the system time neither shortens nor stretches the
    // wait. At the ten-year cap the span is about 3.15e17 ns, well below the 64-bit limit of about
    // 9.2e18.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(plan.wait));
    // A wait of 0 makes no pass at all, and the receipt shows the request as recorded. The pause
    // is not cut to fit the deadline: with a wait of 5 s and quick passes, they start at about 0,
    // 2 and 4 s, and the loop ends at about 6 s.
    while (std::chrono::steady_clock::now() < deadline) {
        (void)collector.collect(lookup, now());
        try {
            // The pass's events are dropped and the store is read instead, because another
            // collector, such as the running app, may have settled the request. If the entry is
            // gone, the last copy stays in the box and the loop goes on.
            if (std::optional<PendingPeerSecretEntry> latest = store.entry(entry.request.id)) {
                box.entry = *latest;
                const State state = latest->state;
                if (state == State::placed || state == State::declined || state == State::failed || state == State::expired) return;
            }
        } catch (const std::exception& error) {
            box.error = describeError(error);
            return;
        }
        std::this_thread::sleep_for(passInterval);
    }
}

int finish(const Box& box) {
    // An error decides the outcome only when there is no entry. With one, the exit status follows
    // the entry's state and the error is appended to the note, so a request already sent is not
    // reported as never made.
    if (box.error && !box.entry) return fail(*box.error);
    if (!box.entry) return fail("The request could not be recorded.");
    PeerSecretEntryReceipt receipt = PeerSecretEntryReceipt::make(*box.entry, now());
    if (box.reused)
        receipt.note = "An existing awaiting request for this field was reused; its reason remains authoritative. " + receipt.note;
    if (box.error) receipt.note += " Last error: " + *box.error;
    return emit(receipt.toJSON(), exitStatusOf(receipt.status));
}

// An unreadable setting, a missing one and an empty one all give nothing, and runRequest then
// stops before it touches the registry or the device identity.
std::optional<std::string> operatorIdentity() {
    try {
        std::optional<std::string> id = UserDefaults::standard().string("operatorID");
        if (id && !id->empty()) return id;
    } catch (...) {
    }
    return std::nullopt;
}

// Needs project, field, reason and party to be set, as parseRequest ensures: they are dereferenced
// here and in the worker without a test. The lookups run from local data and end at the first one
// that fails, before any request exists.
int runRequest(Arguments arguments) {
    Plan plan;
    const std::optional<std::string> operatorID = operatorIdentity();
    if (!operatorID) return fail(missingOperatorMessage);
    plan.operatorID = *operatorID;
    std::vector<SecretGroup> groups;
    try {
        groups = GroupRegistry().groups();
    } catch (const std::exception& error) {
        return fail(describeError(error));
    }
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const SecretGroup& g) { return g.project == *arguments.project; });
    if (group == groups.end()) return fail("No group for project '" + *arguments.project + "'.");
    plan.group = *group;
    try {
        plan.identity = DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate();
    } catch (const std::exception& error) {
        return fail(describeError(error));
    }
    const std::string myKeyId = plan.identity->publicKey().keyID();
    // The first party in group order whose name contains the text is taken. A party holding this
    // device is passed over, so a request cannot go to the requester's own party even when the
    // name fits.
    const auto party = std::find_if(plan.group.parties.begin(), plan.group.parties.end(), [&](const Party& p) {
        return containsIgnoringCase(p.displayName, *arguments.party) && !holdsDevice(p, myKeyId);
    });
    if (party == plan.group.parties.end())
        return fail("No group member named '" + *arguments.party + "' in " + plan.group.displayName + ".");
    plan.party = *party;
    const DeviceKeyReference* device = responderDevice(plan.party);
    if (!device)
        return fail(plan.party.displayName + " has no device with a retained public key in " + plan.group.displayName +
                    ", so a sealed reply from them could not be verified. Complete the in-place device confirmation (`vantle group pair "
                    "--project " +
                    *arguments.project + "`) or enroll the computer first.");
    plan.device = *device;
    const auto me =
        std::find_if(plan.group.parties.begin(), plan.group.parties.end(), [&](const Party& p) { return holdsDevice(p, myKeyId); });
    plan.requesterDisplayName = me == plan.group.parties.end() ? "Me" : me->displayName;
    // std::max and std::min both hand a NaN first argument back unchanged, so NaN needs the
    // separate test below. Infinity is cut to the ten-year cap, and a negative wait becomes 0.
    plan.wait = std::min(std::max(arguments.wait, 0.0), longestWaitSeconds);
    if (std::isnan(arguments.wait)) plan.wait = 0;
    // Moved last, since the lookups and messages above still read from `arguments`.
    plan.arguments = std::move(arguments);

    Box box;
    std::thread worker([&] {
        // An exception leaving a thread's function would end the whole process, so both kinds are
        // turned into box.error here. An error already noted is kept.
        try {
            backgroundWork(plan, box);
        } catch (const std::exception& error) {
            if (!box.error) box.error = describeError(error);
        } catch (...) {
            if (!box.error) box.error = "The peer secret-entry request failed";
        }
    });
    // The join orders the worker's writes before finish reads the box, which is why Box needs no
    // lock.
    worker.join();
    return finish(box);
}

// What the status subcommand prints: the outbound requests, newest first.
struct StatusDocument {
    std::string status = "ok";
    std::vector<PeerSecretEntryReceipt> requests;
    std::string note =
        "Value-free. `pending` means the peer has not decided; a placed row names production's transaction and key identity, never a "
        "value.";

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &StatusDocument::status),
                               field("requests", &StatusDocument::requests, DocumentFields::OneWayList<PeerSecretEntryReceipt>{}),
                               field("note", &StatusDocument::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

}  // namespace

// Text that is not wholly a number gives the default instead of an error: "", " 5", "5 " and
// "12abc" all do. The leading blank is tested by hand because strtod would skip it. "-3" and "nan"
// give 0, and "inf" passes through for runRequest to cap.
double waitSpan(std::string_view text) {
    const std::string copy(text);
    if (copy.empty() || std::isspace(static_cast<unsigned char>(copy.front()))) return defaultWaitSeconds;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return defaultWaitSeconds;
    if (std::isnan(value) || value < 0) return 0;
    return value;
}

// Options come strictly in pairs, and the second item is taken as the value whatever it looks
// like: "--reason --field" sets the reason to "--field". A repeated option keeps its last value.
// The string alternative of the result is the message for a usage error.
std::variant<Arguments, std::string> parseRequest(const std::vector<std::string>& afterFlag) {
    Arguments arguments;
    for (std::size_t at = 0; at < afterFlag.size(); at += 2) {
        const std::string& option = afterFlag[at];
        // Tested before the option's name, so a lone "--nonsense" at the end is reported as
        // missing its argument, not as unknown.
        if (at + 1 >= afterFlag.size()) return "Missing argument after " + option;
        const std::string& value = afterFlag[at + 1];
        if (option == "--project")
            arguments.project = value;
        else if (option == "--field")
            arguments.field = value;
        else if (option == "--reason")
            arguments.reason = value;
        else if (option == "--from-peer")
            arguments.party = value;
        else if (option == "--requester")
            arguments.requester = value;
        else if (option == "--replace-existing")
            arguments.expectedKeyId = Unicode::lowercased(value);
        else if (option == "--wait" || option == "--timeout")
            arguments.wait = waitSpan(value);
        else if (option == "--harness")
            arguments.origin.harness = value;
        else if (option == "--model")
            arguments.origin.model = value;
        else if (option == "--origin-project")
            arguments.origin.project = value;
        else if (option == "--session")
            arguments.origin.sessionId = value;
        else
            return "Unknown option: " + option;
    }
    if (!arguments.project || !arguments.field || !arguments.reason || !arguments.party) return std::string(usageMessage);
    return arguments;
}

// An empty optional means that no project was named and all are listed. The returned type picks
// the alternative: a std::string is a usage error, an optional is the parsed filter.
std::variant<std::optional<std::string>, std::string> parseStatus(const std::vector<std::string>& afterFlag) {
    std::optional<std::string> project;
    for (std::size_t at = 0; at < afterFlag.size(); at += 2) {
        const std::string& option = afterFlag[at];
        if (at + 1 >= afterFlag.size()) return "Missing argument after " + option;
        if (option != "--project") return "Unknown option: " + option;
        project = afterFlag[at + 1];
    }
    return project;
}

int request(const std::vector<std::string>& arguments) {
    // The first item is the flag that chose this lane, so it is skipped; an empty list is allowed
    // and gives no options.
    const std::vector<std::string> afterFlag(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    std::variant<Arguments, std::string> parsed = parseRequest(afterFlag);
    if (const std::string* usage = std::get_if<std::string>(&parsed)) return fail(*usage, LaneExit::usage);
    return runRequest(std::move(std::get<Arguments>(parsed)));
}

int status(const std::vector<std::string>& arguments) {
    const std::vector<std::string> afterFlag(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    const auto parsed = parseStatus(afterFlag);
    if (const std::string* usage = std::get_if<std::string>(&parsed)) return fail(*usage, LaneExit::usage);
    const std::optional<std::string>& project = std::get<std::optional<std::string>>(parsed);
    std::vector<PendingPeerSecretEntry> entries;
    // One reading of the clock serves both the expiry and the receipts, so a request cannot cross
    // its deadline between the two.
    const BridgeDate at = now();
    try {
        // Unlike in the collector, a failed expiry is reported and nothing is listed.
        const OutboundPeerSecretEntryStore store;
        (void)store.expireOverdue(at);
        entries = store.entries();
    } catch (const std::exception& error) {
        return fail(describeError(error));
    }
    if (project) std::erase_if(entries, [&](const PendingPeerSecretEntry& entry) { return entry.request.project != *project; });
    // Stable, so requests created at the same moment keep their order in the file.
    std::stable_sort(entries.begin(), entries.end(), [](const PendingPeerSecretEntry& a, const PendingPeerSecretEntry& b) {
        return a.request.createdAt > b.request.createdAt;
    });
    StatusDocument document;
    for (const PendingPeerSecretEntry& entry : entries) document.requests.push_back(PeerSecretEntryReceipt::make(entry, at));
    // An empty list is still a success: it prints a document without rows and exits 0.
    return emit(document.toJSON(), 0);
}

}  // namespace vantle::PeerSecretEntryLane
