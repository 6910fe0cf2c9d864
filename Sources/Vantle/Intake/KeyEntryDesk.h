#pragma once

// What the desks share at which the person types a key or credential for an agent's request into
// the operator key store (operator credentials, project keys): the one request in the slot, the
// value typed so far in wiped storage, the store's busy state, the write that must read back whole,
// the value-free receipt that ends the request, and the cancel that is refused while any key
// store runs.
//
// A desk names its request and value properties and its prompt. Its errors reach the host as its
// own (DeskOwnError): its prompt shows only those, never another job's.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/DeskOwnError.h"
#include "Vantle/Intake/IntakeError.h"
#include "Vantle/Intake/PromptHost.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/Observation/Observable.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantle {

template <class Desk, class DeskProperty, DeskProperty requestProperty, DeskProperty valueProperty, PromptKind prompt>
class KeyEntryDesk : public Observable<DeskProperty>, public std::enable_shared_from_this<Desk> {
public:
    using Property = DeskProperty;

    const std::optional<AgentSecretRequest>& request() const { return request_; }
    const SecretBytes& value() const { return value_; }
    // Wipes the value typed so far and takes this one.
    void setValue(SecretBytes value) {
        value_.wipe();
        value_ = std::move(value);
        this->changed(valueProperty);
    }
    // True from the device-owner check until the store's outcome is in.
    bool isStoring() const { return isStoring_; }
    // Refused (does nothing) while any key store runs: the Keychain may already hold the value,
    // so "the Keychain was not changed" could be false.
    bool canCancel() const { return request_.has_value() && !host_.isStoringKey(); }
    // The host's error message while it is the one this desk's own work set (a refused value, a
    // failed store or cancel): the prompt shows only errors about its own job, never another's (a
    // catalog refresh that found no production tool, which a key store does not use).
    const std::optional<std::string>& errorMessage() const { return ownError_.shown(host_); }
    // The person dismissed the error (typed again, or the prompt closed): the desk's message goes;
    // another job's stays where it is shown.
    void dismissErrorMessage() { ownError_.dismiss(host_); }

protected:
    // The host must outlive the desk (the model that holds both).
    explicit KeyEntryDesk(KeyDeskHost& host) : host_(host) {}

    // Answers the request as cancelled by the person, saying so as `requestName` ("the project key
    // request"); a receipt that cannot be recorded leaves the request and says why. With
    // `whileOwnerIsAsked` a desk whose own store still waits for the device owner (nothing written
    // yet: the write runs on the main thread once the owner answers) cancels all the same.
    void cancelRequest(std::string_view requestName, bool whileOwnerIsAsked = false) {
        if (!request_ || (host_.isStoringKey() && !whileOwnerIsAsked)) return;
        try {
            self().finish(cancelledByOperatorReceipt(*request_, host_.now()));
        } catch (...) {
            fail("Could not cancel " + std::string(requestName) + " safely: " + describe(std::current_exception()));
            return;
        }
        host_.announce("Cancelled " + std::string(requestName) + "; the key store was not changed");
    }

    // Sets the host's error as this desk's own.
    void fail(std::string message) { ownError_.fail(host_, std::move(message)); }

    // The start of a store attempt: the app is busy, and no earlier error (the desk's own or
    // another job's) stays shown.
    void beginStore() {
        isStoring_ = true;
        host_.busyChanged();
        host_.setErrorMessage(std::nullopt);
        ownError_.forget();
    }

    // The end of a store attempt, as it ended: the failure, if any, goes to the host; then the
    // busy state drops and `done` runs.
    void endStore(std::optional<std::string> failure, const std::function<void()>& done) {
        if (failure) fail(std::move(*failure));
        isStoring_ = false;
        host_.busyChanged();
        if (done) done();
    }

    // Writes the value under `account` in the operator key store and reads it back; throws
    // `unreadable` unless the same bytes come back. The value is wiped once it is stored.
    static void storeReadingBack(const std::shared_ptr<KeychainStore>& keychain, SecretBytes& normalized, const std::string& account,
                                 const std::string& unreadable) {
        if (!keychain) throw IntakeError::io("The operator key store is not available to this app");
        keychain->set(exposedText(normalized), account);
        auto back = keychain->value(account);
        if (!back || !back->equals(normalized)) throw IntakeError::io(unreadable);
        normalized.wipe();
    }

    // Ends a stored value's request with its value-free receipt. A receipt that cannot be
    // recorded still ends the request here (the value is stored) and throws, naming `what` ("key").
    void finishStored(const AgentSecretReceipt& receipt, std::string_view what) {
        try {
            self().finish(receipt);
        } catch (...) {
            request_.reset();
            this->changed(requestProperty);
            host_.closePrompt(prompt);
            throw IntakeError::io("The " + std::string(what) + " was stored, but Vantle could not deliver the value-free receipt: " +
                                  describe(std::current_exception()));
        }
    }

    KeyDeskHost& host_;
    std::optional<AgentSecretRequest> request_;
    SecretBytes value_;
    bool isStoring_ = false;

private:
    // The last error this desk set on the host.
    DeskOwnError ownError_;

    Desk& self() { return static_cast<Desk&>(*this); }
};

}  // namespace vantle
