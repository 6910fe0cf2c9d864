// The device-owner check on real PAM: service stacks of stock modules (pam_permit, pam_deny,
// pam_exec, pam_echo) written into a temporary folder and opened with pam_start_confdir; and the
// test build's scripted answers, in this process and in a child.

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <security/pam_appl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

// This is pasted between single quotes in the shell script that SetUp() writes, so it must not
// contain a single quote.
constexpr std::string_view thePassword = "correct horse battery staple";

// The length is passed along with the pointer, so a NUL byte inside the text is kept and doesn't
// end the secret.
SecretBytes secret(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// Returns the bytes unchanged. A file that can't be opened gives an empty string, the same as an
// empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A prompt that answers from a list (nothing = cancel) and records what it was shown.
struct RecordingPrompt {
    // Answer number n belongs to the n-th question. An empty entry cancels, and so does running
    // out of entries.
    std::vector<std::optional<std::string>> answers;
    std::vector<std::pair<std::string, std::string>> asked;  // reason, PAM's prompt
    std::vector<std::pair<PamMessageKind, std::string>> shown;

    // Both callbacks hold a pointer to this object, so it must stay alive and in place for as long
    // as an authenticator made from the result is used.
    DeviceOwnerPrompt prompt() {
        DeviceOwnerPrompt result;
        result.password = [this](const std::string& reason, const std::string& text) -> std::optional<SecretBytes> {
            // The question is recorded before the answer is chosen, so asked.size() - 1 is the
            // index of the current question: 0 for the first. It also means that a cancelled
            // question still counts as asked.
            asked.emplace_back(reason, text);
            if (asked.size() > answers.size() || !answers[asked.size() - 1]) return std::nullopt;
            return secret(*answers[asked.size() - 1]);
        };
        result.show = [this](const std::string&, PamMessageKind kind, const std::string& text) { shown.emplace_back(kind, text); };
        return result;
    }
};

class DeviceAuthenticatorOnPam : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears a script left by another test. The assertion then catches one that is still in
        // force, because a script answers in place of PAM and the stacks below would decide
        // nothing.
        TestHooks::setDeviceAuthenticationScriptOverride(std::nullopt);
        ASSERT_EQ(TestHooks::deviceAuthenticationScriptOverride(), std::nullopt) << "a script is in force in the test's environment";
        // pam_exec hands the password to this check on its standard input, followed by a NUL byte.
        std::ofstream(folder_.path() / "check-password") << "#!/bin/sh\n[ \"$(tr -d '\\000')\" = '" << thePassword << "' ]\n";
    }

    // PAM finds a stack in the configuration folder by the service's name, hence the file name.
    // Writing again replaces the earlier stack, and the stream closes at the end of the statement,
    // so the text is on disk before PAM opens it.
    void writeStack(const std::string& stack) { std::ofstream(folder_.path() / DeviceAuthenticator::serviceName) << stack; }

    // The password check as Debian's common-auth shapes pam_unix: a failure ends in pam_deny.
    std::string passwordCheck(const std::string& control = "[success=1 default=ignore]") const {
        // With the default control, success=1 skips one module and default=ignore lets a failure
        // fall through to the next. expose_authtok makes pam_exec ask for the password and pass it
        // to the script; quiet keeps it from reporting the script's exit status to the person.
        return "auth " + control + " pam_exec.so quiet expose_authtok /bin/sh " + (folder_.path() / "check-password").string() + "\n";
    }
    // Belongs directly after passwordCheck(): a right password jumps over the pam_deny line to
    // pam_permit, which supplies the success result. A wrong one meets pam_deny, and requisite
    // ends the stack there. Another line in between would shift the jump.
    static constexpr const char* denyUnlessChecked = "auth requisite pam_deny.so\nauth required pam_permit.so\n";
    static constexpr const char* accountPermitted = "account required pam_permit.so\n";

    // The prompt is taken by reference because the authenticator's callbacks write into it; the
    // tests read asked and shown from it afterwards.
    DeviceAuthenticator authenticator(RecordingPrompt& prompt) const { return DeviceAuthenticator(prompt.prompt(), folder_.path()); }

    vantle::testing::TemporaryFolder folder_{"vt-pam"};
};

// Success needs both the auth and the account part of the stack, as the row with a permitting auth
// and a denying account shows. Refusals must arrive with PAM's code, and a wrong password must not
// lead to a second question.
TEST_F(DeviceAuthenticatorOnPam, TheStackDecidesAndPamsFailuresPassOnWithTheirCode) {
    struct Row {
        const char* situation;
        std::string stack;
        std::vector<std::optional<std::string>> answers;
        std::optional<int> failure;  // PAM's code, or nothing for success
        std::size_t prompts;
    };
    // The modules pam_permit and pam_deny ask nothing, hence no prompts in the first three rows.
    // In the NUL row an answer cut at the NUL would equal the right password and pass, so its
    // refusal shows that the rest counts. The last row gives an empty answer, which is a refused
    // password and not a cancel.
    const std::vector<Row> rows = {
        {"pam_permit throughout", std::string("auth required pam_permit.so\n") + accountPermitted, {}, std::nullopt, 0},
        {"pam_deny in auth", std::string("auth required pam_deny.so\n") + accountPermitted, {}, PAM_AUTH_ERR, 0},
        {"authenticated, account refused", "auth required pam_permit.so\naccount required pam_deny.so\n", {}, PAM_AUTH_ERR, 0},
        {"the right password", passwordCheck() + denyUnlessChecked + accountPermitted, {std::string(thePassword)}, std::nullopt, 1},
        {"a wrong password", passwordCheck() + denyUnlessChecked + accountPermitted, {"correct horse battery"}, PAM_AUTH_ERR, 1},
        {"the right password with more after a NUL byte",
         passwordCheck() + denyUnlessChecked + accountPermitted,
         {std::string(thePassword) + std::string(1, '\0') + "more"},
         PAM_AUTH_ERR,
         1},
        {"an empty password", passwordCheck() + denyUnlessChecked + accountPermitted, {""}, PAM_AUTH_ERR, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        writeStack(row.stack);
        RecordingPrompt prompt{row.answers};
        auto device = authenticator(prompt);
        if (!row.failure) {
            EXPECT_NO_THROW(device.evaluateDeviceOwner("Reveal the value"));
        } else {
            // Caught by hand because the kind, the code and the sentence are all compared;
            // EXPECT_THROW would show just the type.
            try {
                device.evaluateDeviceOwner("Reveal the value");
                ADD_FAILURE() << "authenticated";
            } catch (const PamError& error) {
                EXPECT_EQ(error.kind(), PamError::Case::failed);
                EXPECT_EQ(error.code(), *row.failure);
                // PAM's own text for a refused password is the bare "Authentication failure".
                EXPECT_STREQ(error.what(), "Your password was not accepted. Check it and try again.");
            }
        }
        ASSERT_EQ(prompt.asked.size(), row.prompts);
        for (const auto& [reason, text] : prompt.asked) {
            EXPECT_EQ(reason, "Reveal the value");
            EXPECT_EQ(text, "Password: ");
        }
    }
}

// PAM_AUTH_ERR gets a sentence of its own. The other codes are compared with what pam_strerror
// returns at run time, so the test doesn't depend on the wording of the installed PAM library.
TEST(PamRefusalSentences, ARefusedPasswordSaysSoAndOtherRefusalsKeepPamsText) {
    struct Row {
        int code;
        std::string sentence;
    };
    const std::vector<Row> rows = {
        {PAM_AUTH_ERR, "Your password was not accepted. Check it and try again."},
        {PAM_MAXTRIES, ::pam_strerror(nullptr, PAM_MAXTRIES)},
        {PAM_ACCT_EXPIRED, ::pam_strerror(nullptr, PAM_ACCT_EXPIRED)},
        {PAM_USER_UNKNOWN, ::pam_strerror(nullptr, PAM_USER_UNKNOWN)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const PamError error = PamError::failed(row.code);
        EXPECT_EQ(error.what(), row.sentence);
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(error.kind(), PamError::Case::failed);
    }
    EXPECT_STREQ(PamError::userCancel().what(), "Authentication was cancelled");
}

TEST_F(DeviceAuthenticatorOnPam, EachCallIsAFreshTransactionWithAFreshPrompt) {
    writeStack(passwordCheck() + denyUnlessChecked + accountPermitted);
    // Two right answers and then a wrong one, all to the same authenticator. The third call must
    // fail, which shows that an earlier success isn't remembered, and three recorded questions
    // show that no password was reused.
    RecordingPrompt prompt{{std::string(thePassword), std::string(thePassword), std::string("wrong")}};
    auto device = authenticator(prompt);
    EXPECT_NO_THROW(device.evaluateDeviceOwner(""));
    EXPECT_NO_THROW(device.evaluateDeviceOwner(""));
    EXPECT_THROW(device.evaluateDeviceOwner(""), PamError);
    ASSERT_EQ(prompt.asked.size(), 3u);
    EXPECT_EQ(prompt.asked[0].first, "") << "the empty reason is passed on as it is";
}

// The holders' reasons end with and without a full stop; the person reads them all alike, without
// one. Only a single closing full stop of one sentence goes: an ellipsis, other endings, inner
// stops and a text of several sentences or lines stay.
TEST_F(DeviceAuthenticatorOnPam, EveryReasonReachesThePromptWithoutAClosingFullStop) {
    writeStack(passwordCheck() + denyUnlessChecked + accountPermitted);
    // Pairs of the reason given and the reason shown. In "p.q." just the last stop goes, since the
    // inner one has no space after it and doesn't end a sentence. A lone "." becomes empty.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Create your personal Recovery Phrase.", "Create your personal Recovery Phrase"},
        {"Authorize the demo project key store in Vantle", "Authorize the demo project key store in Vantle"},
        {"Create the Recovery Phrase for project p.q.", "Create the Recovery Phrase for project p.q"},
        {"Wait for it...", "Wait for it..."},
        {"Is it you?", "Is it you?"},
        {".", ""},
        {"Move these items. They stay readable.", "Move these items. They stay readable."},
        {"Move these items:\n    one.", "Move these items:\n    one."},
    };
    for (const auto& [reason, shown] : rows) {
        SCOPED_TRACE(reason);
        // The right password lets the call finish normally, so the reason is the one thing that
        // varies between rows.
        RecordingPrompt prompt{{std::string(thePassword)}};
        auto device = authenticator(prompt);
        EXPECT_NO_THROW(device.evaluateDeviceOwner(reason));
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0].first, shown);
        // The static function must agree with what the prompt received, so a caller can use it to
        // learn the shown text without authenticating.
        EXPECT_EQ(DeviceAuthenticator::shownReason(reason), shown);
    }
}

// Without a prompt PAM never runs: PAM alone has no conversation to hold, and the default check
// on a system bus that cannot be reached refuses before any fallback rather than take the weaker
// road, saying which: no socket, or nobody listening on it, is a bus that is not running; a bus
// that takes the connection and drops it (as one whose per-user limit is full) is today's
// sentence about the person's programs.
TEST_F(DeviceAuthenticatorOnPam, WithoutAPromptNoConversationIsHeldAndPamDoesNotRun) {
    // The stack below creates this file if its auth part runs. Its absence after the last row is
    // the proof that PAM stayed out of it.
    const fs::path ran = folder_.path() / "ran";
    writeStack("auth required pam_exec.so /usr/bin/touch " + ran.string() + "\n" + accountPermitted);
    // A socket whose listener has gone, and one that takes each connection and closes it.
    const fs::path stale = folder_.path() / "stale-system-bus";
    // Its listener stays open for the whole loop, so connecting succeeds and the failure comes
    // afterwards, unlike with the stale socket.
    const fs::path dropping = folder_.path() / "dropping-system-bus";
    // Binds and listens at the path and returns a descriptor that the caller must close. Closing
    // it leaves the socket file behind, so a later connect finds the path but is refused; that is
    // how the stale bus is made, as opposed to a path that doesn't exist.
    const auto listening = [](const fs::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the structure starts zeroed, so the
        // last byte remains the terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        return fd;
    };
    ::close(listening(stale));
    const int dropper = listening(dropping);
    std::atomic<bool> stop{false};
    std::thread dropAll([&] {
        while (!stop) {
            // Waits at most 50 milliseconds at a time, so the thread notices stop even when nobody
            // connects. A bare accept would block and the join below would never return.
            pollfd ready{dropper, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0) ::close(::accept(dropper, nullptr, nullptr));
        }
    });
    struct Row {
        const char* situation;
        DeviceAuthenticator device;
        fs::path bus;
        AgentBridgeError refusal;
    };
    // The first row has a PAM folder but an empty prompt. The others are default-constructed and
    // differ in the bus they are pointed at, which decides between the sentence for a bus that
    // isn't running and the one for a bus that can't be reached.
    const std::vector<Row> rows = {
        {"PAM alone, no prompt", DeviceAuthenticator(DeviceOwnerPrompt{}, folder_.path()), folder_.path() / "no-system-bus",
         AgentBridgeError::io("Device authentication is unavailable")},
        {"no socket", DeviceAuthenticator(), folder_.path() / "no-system-bus",
         AgentBridgeError::io(DeviceAuthenticator::systemBusNotRunningSentence)},
        {"nobody listening", DeviceAuthenticator(), stale, AgentBridgeError::io(DeviceAuthenticator::systemBusNotRunningSentence)},
        {"the connection dropped", DeviceAuthenticator(), dropping,
         AgentBridgeError::io(DeviceAuthenticator::systemBusUnreachableSentence)},
    };
    // The vector is const, so each turn works on its own copy of the row and its authenticator.
    for (auto row : rows) {
        SCOPED_TRACE(row.situation);
        TestHooks::setSystemBusSocketOverride(row.bus);
        try {
            row.device.evaluateDeviceOwner("Reveal the value");
            ADD_FAILURE() << "authenticated";
        } catch (const AgentBridgeError& error) {
            EXPECT_EQ(error, row.refusal);
        }
    }
    // The thread has to end before its descriptor is closed; otherwise it could go on polling a
    // number that the process has since given to another file.
    stop = true;
    dropAll.join();
    ::close(dropper);
    TestHooks::setSystemBusSocketOverride(std::nullopt);
    EXPECT_FALSE(fs::exists(ran));
}

TEST_F(DeviceAuthenticatorOnPam, ACancelIsThePersonsAndIsNeitherAskedAgainNorOverruled) {
    struct Row {
        const char* situation;
        std::string stack;
    };
    // In the first row a failed required module doesn't stop the stack, so the second module gets
    // its turn to ask. In the second row the failed optional module is outweighed by pam_permit
    // and PAM itself would report success; the cancel must still win.
    const std::vector<Row> rows = {
        {"two modules that ask", passwordCheck("required") + passwordCheck("required") + accountPermitted},
        {"a stack that succeeds without the password", passwordCheck("optional") + "auth required pam_permit.so\n" + accountPermitted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        writeStack(row.stack);
        // The right password waits as the second answer, so a repeated question would be answered,
        // and would show up in the count of questions below.
        RecordingPrompt prompt{{std::nullopt, std::string(thePassword)}};
        auto device = authenticator(prompt);
        try {
            device.evaluateDeviceOwner("Reveal the value");
            ADD_FAILURE() << "authenticated";
        } catch (const PamError& error) {
            EXPECT_EQ(error.kind(), PamError::Case::userCancel);
            EXPECT_EQ(error.code(), PAM_CONV_ERR);
            EXPECT_STREQ(error.what(), "Authentication was cancelled");
        }
        EXPECT_EQ(prompt.asked.size(), 1u);
    }
}

TEST_F(DeviceAuthenticatorOnPam, PamsTextsReachThePersonAndAFailingPromptEndsTheCallWithItsOwnError) {
    // One module sends an information text. The other runs a command that fails and, without
    // quiet, sends an error text. Neither asks for a password, so the prompt needs no answers.
    writeStack("auth optional pam_echo.so Touch the key\nauth required pam_exec.so /bin/false\n" + std::string(accountPermitted));
    RecordingPrompt prompt;
    auto device = authenticator(prompt);
    EXPECT_THROW(device.evaluateDeviceOwner("Reveal the value"), PamError);
    ASSERT_EQ(prompt.shown.size(), 2u);
    EXPECT_EQ(prompt.shown[0], std::make_pair(PamMessageKind::information, std::string("Touch the key")));
    EXPECT_EQ(prompt.shown[1].first, PamMessageKind::error);
    // Looks for the start of pam_exec's report only, leaving the rest of its wording open.
    EXPECT_NE(prompt.shown[1].second.find("/bin/false failed"), std::string::npos) << prompt.shown[1].second;

    // This stack would succeed even without the password, so nothing but the prompt's own
    // exception can end the call in failure. It must come out with its type and text unchanged,
    // not turned into a PamError.
    writeStack(passwordCheck("optional") + "auth required pam_permit.so\n" + accountPermitted);
    DeviceOwnerPrompt throwing;
    throwing.password = [](const std::string&, const std::string&) -> std::optional<SecretBytes> {
        throw std::runtime_error("the dialog went away");
    };
    try {
        DeviceAuthenticator(throwing, folder_.path()).evaluateDeviceOwner("Reveal the value");
        ADD_FAILURE() << "authenticated";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the dialog went away");
    }
}

class DeviceAuthenticatorScript : public ::testing::Test {
protected:
    // The override belongs to the process, not to this fixture. Clearing it here also covers a
    // test that an assertion ended early, so later tests don't get scripted answers.
    void TearDown() override { TestHooks::setDeviceAuthenticationScriptOverride(std::nullopt); }
    vantle::testing::TemporaryFolder folder_{"vt-auth-script"};
};

TEST_F(DeviceAuthenticatorScript, EachCallTakesTheNextAnswerAndAnythingElseIsUnavailable) {
    const fs::path script = folder_.path() / "answers";
    // Eight lines for nine calls. "deny" alone stands for PAM_AUTH_ERR and "deny 13" for that
    // code. The misspelt "alow" must not allow, and "deny 0" is no valid denial because 0 is PAM's
    // success value; both count as unavailable, as does a script with no lines left.
    std::ofstream(script) << "allow\ndeny\ndeny 13\ncancel\nincomplete\nunavailable\nalow\ndeny 0\n";
    TestHooks::setDeviceAuthenticationScriptOverride(script);
    // No prompt and no PAM configuration: the script alone answers.
    DeviceAuthenticator device;
    // Makes one call and turns its result into text, so that success, both kinds of PamError and
    // an AgentBridgeError can stand in a single list of expectations.
    const auto outcome = [&]() -> std::string {
        try {
            device.evaluateDeviceOwner("Reveal the value");
            return "allowed";
        } catch (const PamError& error) {
            return (error.kind() == PamError::Case::userCancel ? "cancel " : "failed ") + std::to_string(error.code());
        } catch (const AgentBridgeError& error) {
            return error.message();
        }
    };
    const std::vector<std::string> expected = {
        "allowed",
        "failed " + std::to_string(PAM_AUTH_ERR),
        "failed 13",
        "cancel " + std::to_string(PAM_CONV_ERR),
        "Device authentication did not complete",
        "Device authentication is unavailable",
        "Device authentication is unavailable",
        "Device authentication is unavailable",
        "Device authentication is unavailable",  // used up
    };
    for (const std::string& wanted : expected) EXPECT_EQ(outcome(), wanted);
    // Answers are taken out of the file as they are used, the two unusable lines included.
    EXPECT_EQ(readFile(script), "");
}

// Run by the test below in a child process, with the script handed on by the parent.
TEST(DeviceAuthenticatorScriptChild, DISABLED_AnswersFromTheHandedOnScript) {
    // The DISABLED_ prefix keeps this out of an ordinary run, where no script is handed on. The
    // parent's file starts with allow and deny, so the first call passes and the second throws.
    DeviceAuthenticator device;
    EXPECT_NO_THROW(device.evaluateDeviceOwner("Reveal the value"));
    // Remembered: an environment scrub after the first use does not turn the script off.
    ASSERT_EQ(::unsetenv("VANTLE_TEST_DEVICE_AUTH_SCRIPT"), 0);
    // A PamError here is the script's "deny"; an authenticator without script or prompt would
    // refuse with an AgentBridgeError instead.
    EXPECT_THROW(device.evaluateDeviceOwner("Reveal the value"), PamError);
}

TEST_F(DeviceAuthenticatorScript, AChildTakesItsAnswersFromTheScriptHandedOnToIt) {
    const fs::path script = folder_.path() / "answers";
    std::ofstream(script) << "allow\ndeny\nallow\n";
    TestHooks::setDeviceAuthenticationScriptOverride(script);
    ChildProcessOptions options;
    // The child is this same test program, found through the link to the running executable.
    options.executable = fs::read_symlink("/proc/self/exe");
    // The filter picks the one child test, so the child doesn't run the present test and start
    // children of its own. The second argument is needed because the chosen test is disabled.
    options.arguments = {"--gtest_filter=DeviceAuthenticatorScriptChild.DISABLED_AnswersFromTheHandedOnScript",
                         "--gtest_also_run_disabled_tests"};
    // Adds the script to the child's environment, so it has to come before the run.
    TestHooks::handOnToChild(options.environment);
    auto result = ChildProcess::run(options, {}, std::chrono::seconds(60));
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << std::string(result.standardOutput.begin(), result.standardOutput.end());
    // Parent and child share the file, so what is left tells what the child used. This matters
    // beyond the exit status, which could also be 0 if the filter matched no test.
    EXPECT_EQ(readFile(script), "allow\n") << "the child took exactly its two answers";
}

}  // namespace
