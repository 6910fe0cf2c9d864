#pragma once

// The device-owner check on PAM: one fresh transaction per call (pam_start, pam_authenticate,
// pam_acct_mgmt, pam_end) for the real user's login name from the user database, held through a
// conversation that the caller supplies. Nothing is kept between calls: no handle, no password,
// no result.
//
// The conversation answers only PAM's hidden prompts (PAM_PROMPT_ECHO_OFF, the password), with
// what the caller's password callback returns; it never reads a terminal. PAM's error and
// information texts go to the caller's show callback. Prompts with visible input and binary
// prompts are refused. Once the person cancels, or a callback throws, every later prompt of the
// transaction is refused without asking again.

#include "VantlePlatform/TestHooks/PamAuthenticationResult.h"
#include "VantlePlatform/TestHooks/PamError.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantle {

enum class PamMessageKind { error, information };

struct PamConversation {
    // Asked for each password PAM wants, with PAM's own prompt text ("Password: "). Returns the
    // password, or nothing when the person cancels. Without it no conversation can be held.
    std::function<std::optional<SecretBytes>(const std::string& prompt)> password;
    // Shows one of PAM's texts to the person (optional). The text comes from a PAM module: show it
    // as plain text.
    std::function<void(PamMessageKind kind, const std::string& text)> show;
};

class PamAuthentication {
public:
    // The service's configuration is the system's (/etc/pam.d/<service>, else PAM's "other"); in
    // the test build, the folder of TestHooks::pamConfigurationOverride when one is in force.
    explicit PamAuthentication(std::string service);
    // Test build only: the service's configuration is read from this folder (pam_start_confdir),
    // so tests can run real PAM modules on a stack of their own. Declared in every build, so that
    // the header reads the same in all of them; defined only in the test build, so a release that
    // called it would not link.
    PamAuthentication(std::string service, std::filesystem::path configurationFolder);

    using Result = PamAuthenticationResult;

    // Runs one transaction. Throws PamError for PAM's failures and for the person's cancel (even
    // when the stack went on to succeed without the password), and rethrows unchanged what a
    // callback threw, after the transaction has ended.
    Result authenticate(const PamConversation& conversation) const;

private:
    std::string service_;
    std::optional<std::filesystem::path> configurationFolder_;
};

}  // namespace vantle
