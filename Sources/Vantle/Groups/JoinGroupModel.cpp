#include "Vantle/Groups/JoinGroupModel.h"

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Relay/PairingRuntime.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/Error.h"
#include "VantlePlatform/HostName.h"
#include "VantlePlatform/Unicode.h"

#include <thread>
#include <variant>

namespace vantle {

JoinGroupModel::Ports JoinGroupModel::installedPorts() {
    Ports ports;
    auto relay = std::make_shared<const PairingRuntime>(RelayBaseURL::current());
    ports.fetchTicket = [relay](const std::string& code) { return relay->fetchTicket(code); };
    ports.postJoin = [relay](const JoinRequest& join, const std::string& recipient) { relay->postJoin(join, recipient); };
    ports.identity = [] { return DeviceIdentityStore(Locations::mainBundleURL()).loadOrCreate(); };
    ports.hostName = [] { return HostName::nodeName(); };
    ports.localGroup = [](const std::string& id) { return GroupRegistry().group(id); };
    ports.storeGroup = [](const SecretGroup& group) { GroupRegistry().upsert(group); };
    return ports;
}

std::shared_ptr<JoinGroupModel> JoinGroupModel::make(Ports ports) {
    return std::shared_ptr<JoinGroupModel>(new JoinGroupModel(std::move(ports)));
}

void JoinGroupModel::changed() const {
    if (observer_) observer_();
}

void JoinGroupModel::setCode(std::string code) {
    if (code == code_) return;
    code_ = std::move(code);
    changed();
}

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
    return scalars && scalars->size() == 6 && !busy_ && !ticket_;
}

bool JoinGroupModel::canJoin() const { return ticket_ && !busy_ && !joined_; }

template <class Result>
void JoinGroupModel::offMain(std::function<Result()> work, std::function<void(JoinGroupModel&, Result)> then) {
    std::weak_ptr<JoinGroupModel> weak = weak_from_this();
    auto executor = ports_.executor;
    auto job = [weak, executor, work = std::move(work), then = std::move(then)]() mutable {
        Result result = work();
        auto resume = [weak, result = std::move(result), then = std::move(then)]() mutable {
            if (auto model = weak.lock()) then(*model, std::move(result));
        };
        if (executor) executor->post(std::move(resume)); else resume();
    };
    if (ports_.background) ports_.background(std::move(job));
    else if (executor) std::thread(std::move(job)).detach();
    else job();
}

namespace {
// A failure's description, or the value.
template <class Value>
using JoinOutcome = std::variant<Value, std::string>;
}  // namespace

void JoinGroupModel::lookUp() {
    busy_ = true;
    errorMessage_.reset();
    changed();
    auto fetch = ports_.fetchTicket;
    const std::string code = trimmedCode();
    offMain<JoinOutcome<EnrollmentTicket>>(
        [fetch, code]() -> JoinOutcome<EnrollmentTicket> {
            try {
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
    const EnrollmentTicket ticket = *ticket_;
    Ports ports = ports_;
    offMain<JoinOutcome<SecretGroup>>(
        [ports, ticket]() -> JoinOutcome<SecretGroup> {
            try {
                const std::shared_ptr<const DeviceIdentity> identity = ports.identity();
                std::optional<std::string> label;
                if (std::string host = ports.hostName ? ports.hostName() : std::string(); !host.empty()) label = std::move(host);
                const JoinRequest join = PairingCeremony::buildJoin(ticket, *identity, label);
                ports.postJoin(join, ticket.creatorPublicKey.keyID());
                const SecretGroup local = PairingCeremony::inviteeLocalGroup(ticket, *identity, label, ports.localGroup(ticket.groupId));
                ports.storeGroup(local);
                return local;
            } catch (...) {
                return describe(std::current_exception());
            }
        },
        [profile = ticket.profile](JoinGroupModel& model, JoinOutcome<SecretGroup> outcome) {
            if (auto* group = std::get_if<SecretGroup>(&outcome)) {
                model.joined_ = std::move(*group);
                if (model.ports_.adoptProfile) model.ports_.adoptProfile(profile);
            } else {
                model.errorMessage_ = std::get<std::string>(outcome);
            }
            model.busy_ = false;
            model.changed();
        });
}

void JoinGroupModel::reset() {
    code_.clear();
    ticket_.reset();
    joined_.reset();
    errorMessage_.reset();
    changed();
}

}  // namespace vantle
