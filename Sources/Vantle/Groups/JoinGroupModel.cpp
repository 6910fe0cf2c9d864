/*
 * Drives the invitee's side of joining a group: code, ticket, join, then the words derived from
 * the inviter's revealed nonce. Each step copies what it needs, runs its blocking work through
 * offMain, and puts the result into the model in a second callback that notifies the observer. The
 * steps depend on each other: connect needs the ticket from lookUp, and checkForWords needs both
 * the join and the stored group from connect. Outside effects go through Ports, so the same flow
 * can run with other implementations or fully inline.
 */
#include "Vantle/Groups/JoinGroupModel.h"

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Net/HostName.h"
#include "VantlePlatform/Text/Unicode.h"

#include <thread>
#include <variant>

namespace vantle {

JoinGroupModel::Ports JoinGroupModel::installedPorts() {
    Ports ports;
    // One mailbox is shared by all the relay ports, with the base URL read once here. A later
    // change of that setting does not reach ports already made.
    auto relay = std::make_shared<const HTTPRelayMailbox>(RelayBaseURL::current());
    ports.fetchTicket = [relay](const std::string& code) { return relay->fetchTicket(code); };
    ports.postJoin = [relay](const JoinRequest& join, const std::string& recipient) { relay->postJoin(join, DeviceKeyId(recipient)); };
    ports.fetchReveals = [relay](const std::string& groupId, const std::string& keyId) {
        std::vector<std::pair<std::string, JoinNonceReveal>> reveals;
        for (auto& item : relay->fetch<JoinNonceReveal>(RelayMessageKinds::joinReveal, GroupId(groupId), DeviceKeyId(keyId)))
            reveals.emplace_back(item.envelopeId.value(), std::move(item.message));
        return reveals;
    };
    ports.acknowledge = [relay](const std::string& envelopeId) { relay->ack(EnvelopeId(envelopeId)); };
    ports.identity = [] { return DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate(); };
    ports.hostName = [] { return HostName::nodeName(); };
    ports.localGroup = [](const std::string& id) { return GroupRegistry().group(id); };
    ports.storeGroup = [](const SecretGroup& group) { GroupRegistry().upsert(group); };
    return ports;
}

std::shared_ptr<JoinGroupModel> JoinGroupModel::make(Ports ports) {
    // The model has to be owned by a shared_ptr: offMain uses weak_from_this, and without an owner
    // the results would have nowhere to go.
    return std::shared_ptr<JoinGroupModel>(new JoinGroupModel(std::move(ports)));
}

void JoinGroupModel::changed() const {
    if (observer_) observer_();
}

void JoinGroupModel::setCode(std::string code) {
    // Setting the same code again notifies nobody, so an observer that writes the value back does
    // not start a loop.
    if (code == code_) return;
    code_ = std::move(code);
    changed();
}

// Drops everything without a numeric type, so "123 456" and "123-456" both become "123456". Text
// that is not valid UTF-8 gives an empty code, which canLookUp then rejects.
std::string JoinGroupModel::trimmedCode() const {
    const std::optional<std::u32string> scalars = Unicode::decodeUTF8(code_);
    if (!scalars) return {};
    std::u32string kept;
    for (char32_t scalar : *scalars)
        if (Unicode::hasNumericType(scalar)) kept.push_back(scalar);
    return Unicode::encodeUTF8(kept);
}

bool JoinGroupModel::canLookUp() const {
    const std::optional<std::u32string> scalars = Unicode::decodeUTF8(trimmedCode());
    // Counts characters rather than bytes, as a digit outside ASCII takes several bytes in UTF-8.
    // A ticket already held blocks another lookup until reset.
    return scalars && scalars->size() == 6 && !busy_ && !ticket_;
}

bool JoinGroupModel::canJoin() const { return ticket_ && !busy_ && !joined_; }

// Runs work away from the caller and hands its result to then. The work must not touch the model,
// since it may run on another thread; only then receives it. The weak pointer lets the model go
// away in the meantime, in which case the result is dropped. With an executor, then runs where the
// executor runs its posts; without one, it runs directly after work on the same thread.
template <class Result>
void JoinGroupModel::offMain(std::function<Result()> work, std::function<void(JoinGroupModel&, Result)> then) {
    std::weak_ptr<JoinGroupModel> weak = weak_from_this();
    auto executor = ports_.executor;
    auto job = [weak, executor, work = std::move(work), then = std::move(then)]() mutable {
        Result result = work();
        auto resume = [weak, result = std::move(result), then = std::move(then)]() mutable {
            if (auto model = weak.lock()) then(*model, std::move(result));
        };
        if (executor)
            executor->post(std::move(resume));
        else
            resume();
    };
    // A background port takes precedence, then a detached thread if there is an executor to come
    // back to. With neither, the job finishes before offMain returns, so callers must have their
    // state set before calling it.
    if (ports_.background)
        ports_.background(std::move(job));
    else if (executor)
        std::thread(std::move(job)).detach();
    else
        job();
}

namespace {
// A failure's description, or the value.
template <class Value>
using JoinOutcome = std::variant<Value, std::string>;

// What a join run hands back: the join once it was built (kept for a second try even when a later
// step failed), and the stored group or the failure.
struct JoinRun {
    std::optional<JoinRequest> join;
    JoinOutcome<SecretGroup> outcome;
};

// What one look for the reveal found: the words, the refusal's sentence, or nothing yet.
struct RevealLook {
    std::vector<std::string> words;
    std::optional<std::string> refusal;
};
}  // namespace

void JoinGroupModel::lookUp() {
    busy_ = true;
    errorMessage_.reset();
    changed();
    auto fetch = ports_.fetchTicket;
    // Taken now, so typing during the lookup does not change which code is fetched.
    const std::string code = trimmedCode();
    offMain<JoinOutcome<EnrollmentTicket>>(
        [fetch, code]() -> JoinOutcome<EnrollmentTicket> {
            try {
                // Thrown inside the try so that a missing port reaches errorMessage_ the same way
                // as a relay failure.
                if (!fetch) throw std::runtime_error("No relay server is set for this installation");
                return fetch(code);
            } catch (...) {
                return describe(std::current_exception());
            }
        },
        [](JoinGroupModel& model, JoinOutcome<EnrollmentTicket> outcome) {
            if (auto* ticket = std::get_if<EnrollmentTicket>(&outcome)) {
                model.ticket_ = std::move(*ticket);
            } else {
                model.errorMessage_ = std::get<std::string>(outcome);
                // With no ticket and busy_ cleared, canLookUp allows another try with the same
                // code.
                model.ticket_.reset();
            }
            model.busy_ = false;
            model.changed();
        });
}

void JoinGroupModel::connect() {
    if (!ticket_) return;
    busy_ = true;
    errorMessage_.reset();
    changed();
    // Copies for the worker, which may still be running when reset clears the model's own ticket
    // and join.
    const EnrollmentTicket ticket = *ticket_;
    std::optional<JoinRequest> earlier = join_;
    Ports ports = ports_;
    offMain<JoinRun>(
        [ports, ticket, earlier]() -> JoinRun {
            JoinRun run;
            try {
                const std::shared_ptr<const DeviceIdentity> identity = ports.identity();
                std::optional<std::string> label;
                // An empty host name leaves the label unset rather than passing on an empty
                // string.
                if (std::string host = ports.hostName ? ports.hostName() : std::string(); !host.empty()) label = std::move(host);
                // A second try posts the same join again instead of building another, but only for
                // the same ticket and the same device key. After a change of either, the earlier
                // join no longer fits.
                if (earlier && earlier->ticketId == ticket.id && earlier->inviteePublicKey == identity->publicKey()) {
                    run.join = *earlier;
                } else {
                    run.join = PairingCeremony::buildJoin(ticket, *identity, label);
                }
                // Comes before the group is stored, so a failed post leaves no local group for a
                // join the inviter was never sent. run.join is already set by then, so the join
                // survives the failure and the next connect can reuse it.
                ports.postJoin(*run.join, ticket.creatorPublicKey.keyID());
                // Also given the group already stored here under that id, if there is one, so the
                // result can take it into account.
                const SecretGroup local = PairingCeremony::inviteeLocalGroup(ticket, *identity, label, ports.localGroup(ticket.groupId));
                ports.storeGroup(local);
                run.outcome = local;
            } catch (...) {
                run.outcome = describe(std::current_exception());
            }
            return run;
        },
        [profile = ticket.profile, ticketId = ticket.id](JoinGroupModel& model, JoinRun run) {
            // A reset while the join ran leaves no ticket (or another one) to keep it for.
            if (run.join && model.ticket_ && model.ticket_->id == ticketId) model.join_ = run.join;
            bool joined = false;
            if (auto* group = std::get_if<SecretGroup>(&run.outcome)) {
                model.joined_ = std::move(*group);
                if (model.ports_.adoptProfile) model.ports_.adoptProfile(profile);
                joined = true;
            } else {
                model.errorMessage_ = std::get<std::string>(run.outcome);
            }
            model.busy_ = false;
            model.changed();
            // Last on purpose: checkForWords returns at once unless join_ and joined_ are set, and
            // without an executor it runs to its end inside this call.
            if (joined) model.checkForWords();
        });
}

// One look for the inviter's reveal, which schedules the next look itself. The first condition
// ends the watch once words are shown or a reveal was refused, and checkingWords_ keeps two looks
// from overlapping, so calling it again at any time does no harm.
void JoinGroupModel::checkForWords() {
    if (!ticket_ || !join_ || !joined_ || !words_.empty() || revealRefused_ || checkingWords_ || !ports_.fetchReveals) return;
    checkingWords_ = true;
    const EnrollmentTicket ticket = *ticket_;
    const JoinRequest join = *join_;
    auto fetch = ports_.fetchReveals;
    auto acknowledge = ports_.acknowledge;
    offMain<RevealLook>(
        [ticket, join, fetch, acknowledge]() -> RevealLook {
            RevealLook look;
            std::vector<std::pair<std::string, JoinNonceReveal>> reveals;
            try {
                reveals = fetch(ticket.groupId, join.inviteePublicKey.keyID());
            } catch (...) {
                // An empty look has neither words nor refusal, which the second callback takes as
                // a reason to poll again.
                return look;  // the relay did not answer: the next look tries again
            }
            for (const auto& [envelopeId, reveal] : reveals) {
                try {
                    look.words = PairingCeremony::inviteeJoinWords(ticket, join, reveal);
                } catch (const std::exception& error) {
                    // Anyone can post to this mailbox: a reveal for another join, or one the
                    // inviting computer did not sign, is passed over. A signed reveal of another
                    // nonce than the committed one means the words were chosen after the keys
                    // were seen: it ends the watch, with no words.
                    if (std::string_view(error.what()) != EnrollmentTicket::wrongNonceSentence) continue;
                    look.refusal = error.what();
                }
                // Reached only for the reveal that settled the matter, by words or by refusal.
                // Reveals passed over above are not acknowledged.
                if (acknowledge) acknowledge(envelopeId);
                return look;
            }
            return look;
        },
        [ticketId = ticket.id](JoinGroupModel& model, RevealLook look) {
            // Cleared before the stale check below. Otherwise a look that ended after a reset
            // would block every later one.
            model.checkingWords_ = false;
            // The answer belongs to the ticket the look started with. After a reset, or with
            // another ticket, it is dropped and no further look is scheduled from here.
            if (!model.ticket_ || model.ticket_->id != ticketId || !model.joined_) return;
            if (look.refusal) {
                model.revealRefused_ = true;
                model.errorMessage_ = *look.refusal;
                model.changed();
                return;
            }
            if (!look.words.empty()) {
                model.words_ = std::move(look.words);
                model.changed();
                return;
            }
            // Without an executor there is no timer, so another look happens only when
            // checkForWords is called again.
            if (!model.ports_.executor) return;
            std::weak_ptr<JoinGroupModel> weak = model.weak_from_this();
            // Holds the model weakly, so a waiting poll does not keep it alive.
            model.ports_.executor->postAfter(revealPollInterval, [weak] {
                if (auto current = weak.lock()) current->checkForWords();
            });
        });
}

// Clears the ticket, so a new code can be looked up. A poll still waiting on the timer then stops
// at the first condition of checkForWords, as long as no new join has completed.
void JoinGroupModel::reset() {
    code_.clear();
    ticket_.reset();
    joined_.reset();
    join_.reset();
    words_.clear();
    revealRefused_ = false;
    errorMessage_.reset();
    changed();
}

}  // namespace vantle
