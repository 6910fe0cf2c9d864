#pragma once

// The invitee's side of joining a group, behind the join view: the person types the six-digit
// code they were read, the model fetches the ticket from the relay (by the code's lookup key,
// never the code), shows what it offers, and on confirmation signs a join request with this
// machine's device key, posts it to the inviting device and stores its own copy of the group.
// The inviting device adds this one to its copy when its running app collects the join, and then
// reveals the pairing nonce its ticket committed to; the model watches for that reveal, checks it
// against the ticket's commitment and shows the six words both screens then show. A nonce that
// does not match the commitment is refused with a sentence and no words.
//
// The model belongs to the main thread. Every relay call, the identity and the registry run
// through the background port and their results come back on the main executor, so the window
// stays responsive; isBusy() and the derived canLookUp()/canJoin() keep a second look-up or join
// from starting while one runs. A model that is gone receives nothing.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/JoinNonceReveal.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDocuments/UseProfile.h"
#include "VantlePlatform/Process/MainExecutor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle {

class JoinGroupModel : public std::enable_shared_from_this<JoinGroupModel> {
public:
    struct Ports {
        // The ticket stored under the code's lookup key; throws the relay's sentences.
        std::function<EnrollmentTicket(const std::string& code)> fetchTicket;
        // Posts the join to the ticket's creator device; throws when the relay does not take it.
        std::function<void(const JoinRequest& join, const std::string& recipientKeyId)> postJoin;
        // The pairing-nonce reveals addressed to this device in the group, each with its relay
        // envelope id; throws the relay's errors. Absent: no words are ever shown.
        std::function<std::vector<std::pair<std::string, JoinNonceReveal>>(const std::string& groupId, const std::string& keyId)>
            fetchReveals;
        // Removes a reveal from the relay once it was read; best effort.
        std::function<void(const std::string& envelopeId)> acknowledge;
        std::function<std::shared_ptr<const DeviceIdentity>()> identity;
        // This machine's host name; empty gives the join no device label.
        std::function<std::string()> hostName;
        std::function<std::optional<SecretGroup>(const std::string& groupId)> localGroup;
        std::function<void(const SecretGroup& group)> storeGroup;
        // On the main thread, after a join: store the ticket's profile when none is stored yet.
        std::function<void(const std::optional<UseProfile>& profile)> adoptProfile;
        // Runs blocking work off the main thread; a detached thread per job when absent.
        std::function<void(std::function<void()>)> background;
        // Where results come back; in place without one.
        std::shared_ptr<MainExecutor> executor;
    };

    // The relay of the build's setting, the group registry, the device identity store and the
    // host name; `adoptProfile` and `executor` are the caller's.
    static Ports installedPorts();

    static std::shared_ptr<JoinGroupModel> make(Ports ports);

    // Called on the main thread after every change.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    const std::string& code() const { return code_; }
    void setCode(std::string code);
    const std::optional<EnrollmentTicket>& ticket() const { return ticket_; }
    bool isBusy() const { return busy_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<SecretGroup>& joined() const { return joined_; }
    // The six words, once the inviting device's reveal arrived and matched the commitment.
    const std::vector<std::string>& words() const { return words_; }

    // The code with every character removed that is not numeric (any Unicode numeric character
    // stays, not only 0-9).
    std::string trimmedCode() const;
    bool canLookUp() const;
    bool canJoin() const;

    // Fetches the ticket for trimmedCode(); does not check canLookUp().
    void lookUp();
    // Signs and posts the join for the ticket and stores the local group; nothing without a
    // ticket. Does not check canJoin(). A second try for the same ticket posts the same join, so
    // that the words stay those of the join the inviting device admitted first. After a join, the
    // model checks for the reveal at once and then every revealPollInterval while it lives (only
    // with an executor).
    void connect();
    // One look for the reveal of the pairing nonce; nothing before a join, or once the words or a
    // refusal are in.
    void checkForWords();

    static constexpr std::chrono::milliseconds revealPollInterval{3000};
    // Clears the code, the ticket, the joined group and the error; isBusy() is left alone, and a
    // join under way goes on with the ticket it started with.
    void reset();

private:
    explicit JoinGroupModel(Ports ports) : ports_(std::move(ports)) {}
    template <class Result>
    void offMain(std::function<Result()> work, std::function<void(JoinGroupModel&, Result)> then);
    void changed() const;

    Ports ports_;
    std::function<void()> observer_;
    std::string code_;
    std::optional<EnrollmentTicket> ticket_;
    bool busy_ = false;
    std::optional<std::string> errorMessage_;
    std::optional<SecretGroup> joined_;
    std::optional<JoinRequest> join_;
    std::vector<std::string> words_;
    bool revealRefused_ = false;
    bool checkingWords_ = false;
};

}  // namespace vantle
