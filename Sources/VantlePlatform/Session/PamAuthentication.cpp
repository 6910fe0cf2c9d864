/*
 * Checks a user through a PAM transaction and reports how it ended. authenticate() hands PAM the
 * converse() callback with a ConversationState on its own stack; the modules call back
 * synchronously, and converse() turns each prompt into a call on the caller's PamConversation. A
 * cancel or an exception cannot travel through PAM's C frames, so converse() records it in that
 * state and returns an error code. authenticate() reads the state only after the transaction has
 * ended and then returns or throws.
 */
#include "VantlePlatform/Session/PamAuthentication.h"

#include "VantlePlatform/TestHooks/PamLibrary.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace vantle {

namespace {

// Holds a reference to the caller's conversation, so it is valid only while authenticate() runs.
// Either outcome recorded here makes stopped() true, and converse() then refuses each later round.
struct ConversationState {
    const PamConversation& conversation;
    bool cancelled = false;
    std::exception_ptr failure;
    bool stopped() const noexcept { return cancelled || failure != nullptr; }
};

// Frees a partly filled answer array. It relies on calloc having left unanswered slots null, and
// on each text being NUL-terminated without inner NULs, so that strlen covers the whole password
// when wiping.
void dropAnswers(pam_response* answers, int count) noexcept {
    for (int i = 0; i < count; ++i) {
        if (answers[i].resp == nullptr) continue;
        wipeBytes(answers[i].resp, std::strlen(answers[i].resp));
        std::free(answers[i].resp);
    }
    std::free(answers);
}

// PAM frees the answers and their texts with free(); the modules wipe a password before they do.
char* copyForPam(const SecretBytes& password) noexcept {
    // One byte more than the password for the terminator; an empty password therefore still gives
    // a valid one-byte string.
    auto* copy = static_cast<char*>(std::malloc(password.size() + 1));
    if (copy == nullptr) return nullptr;
    if (!password.empty()) std::memcpy(copy, password.data(), password.size());
    copy[password.size()] = '\0';
    return copy;
}

// Called from C code, so it is noexcept and catches whatever the callbacks throw. *responses stays
// null unless every message was handled.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) noexcept {
    if (responses == nullptr) return PAM_CONV_ERR;
    *responses = nullptr;
    if (count <= 0 || count > PAM_MAX_NUM_MSG || messages == nullptr || data == nullptr) return PAM_CONV_ERR;
    auto& state = *static_cast<ConversationState*>(data);
    if (state.stopped()) return PAM_CONV_ERR;

    // Zeroed memory matters twice: messages that need no answer keep a null resp, and dropAnswers
    // can walk the array after a failure at any index.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (answers == nullptr) return PAM_BUF_ERR;
    int result = PAM_SUCCESS;
    try {
        for (int i = 0; i < count && result == PAM_SUCCESS; ++i) {
            const pam_message* message = messages[i];
            if (message == nullptr) {
                result = PAM_CONV_ERR;
                break;
            }
            // A null msg becomes an empty text, since building a std::string from a null pointer
            // is undefined.
            const std::string text = message->msg != nullptr ? message->msg : "";
            switch (message->msg_style) {
            case PAM_PROMPT_ECHO_OFF: {
                std::optional<SecretBytes> password = state.conversation.password(text);
                if (!password) {
                    // The break leaves only the switch; the changed result is what ends the loop.
                    state.cancelled = true;
                    result = PAM_CONV_ERR;
                    break;
                }
                // PAM takes C strings: a password holding a NUL byte would reach it cut short.
                if (!password->empty() && std::memchr(password->data(), 0, password->size()) != nullptr) {
                    result = PAM_CONV_ERR;
                    break;
                }
                answers[i].resp = copyForPam(*password);
                if (answers[i].resp == nullptr) result = PAM_BUF_ERR;
                break;
            }
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                if (state.conversation.show)
                    state.conversation.show(message->msg_style == PAM_ERROR_MSG ? PamMessageKind::error : PamMessageKind::information,
                                            text);
                break;
            default:
                // Visible input and binary prompts: the person is only ever asked for a password.
                result = PAM_CONV_ERR;
                break;
            }
        }
    } catch (...) {
        state.failure = std::current_exception();
        result = PAM_CONV_ERR;
    }
    // PAM takes over the array only on success, so on failure it is wiped and freed here, with
    // passwords already copied for earlier messages.
    if (result != PAM_SUCCESS) {
        dropAnswers(answers, count);
        return result;
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// The item belongs to the PAM handle, so this must run before pam->end().
bool endedOnUser(const PamLibrary::Calls& pam, pam_handle_t* handle, const std::string& loginName) noexcept {
    const void* item = nullptr;
    if (pam.getItem(handle, PAM_USER, &item) != PAM_SUCCESS || item == nullptr) return false;
    return loginName == static_cast<const char*>(item);
}

}  // namespace

PamAuthentication::PamAuthentication(std::string service) : service_(std::move(service)) {
#if defined(VANTLE_TEST_HOOKS)
    // A whole test world (the tool, its lanes, the app) on a service stack of the test's own.
    configurationFolder_ = TestHooks::pamConfigurationOverride();
#endif
}

#if defined(VANTLE_TEST_HOOKS)
PamAuthentication::PamAuthentication(std::string service, std::filesystem::path configurationFolder)
    : service_(std::move(service)), configurationFolder_(std::move(configurationFolder)) {}
#endif

PamAuthentication::Result PamAuthentication::authenticate(const PamConversation& conversation) const {
    if (!conversation.password) return Result::unavailable;
    const PamLibrary::Calls* pam = PamLibrary::calls();
    if (pam == nullptr) return Result::unavailable;
    // The person at the computer is the real user; the effective ids may be the app's group.
    const std::optional<UserAccount> account = UserFolders::currentAccount();
    if (!account || account->loginName.empty()) return Result::unavailable;

    ConversationState state{conversation};
    const pam_conv callbacks{converse, &state};
    pam_handle_t* handle = nullptr;
    const char* folder = configurationFolder_ ? configurationFolder_->c_str() : nullptr;
    const int started = pam->startConfdir(service_.c_str(), account->loginName.c_str(), &callbacks, folder, &handle);
    if (started != PAM_SUCCESS) {
        // A failed start may still leave a handle, which has to be ended too.
        if (handle != nullptr) pam->end(handle, started);
        return Result::unavailable;
    }
    // An account without a password proves nothing about who sits at the computer.
    int status = pam->authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // A right password is not enough: the account step can still refuse, for instance an expired
    // account.
    if (status == PAM_SUCCESS) status = pam->accountManagement(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // A module may set another user; only the real user's own success counts.
    const bool sameUser = status == PAM_SUCCESS && endedOnUser(*pam, handle, account->loginName);
    // Ended before any throw below, so no path leaks the handle.
    pam->end(handle, status);

    // The callback's exception comes first, then the cancel, and both before status, because a
    // stack may succeed by another module after the prompt was refused.
    if (state.failure) std::rethrow_exception(state.failure);
    if (state.cancelled) throw PamError::userCancel();
    // Success for a different user is reported as incomplete, not as authenticated.
    if (status == PAM_SUCCESS) return sameUser ? Result::authenticated : Result::incomplete;
    if (status == PAM_INCOMPLETE) return Result::incomplete;
    throw PamError::failed(status);
}

}  // namespace vantle
