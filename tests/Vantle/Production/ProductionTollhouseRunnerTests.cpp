#include "Vantle/Production/ProductionTool.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "support/TollhouseStandIn.h"
#include "support/TrialInstallSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace vantle {
namespace {

using testing::installTool;
using testing::TollhouseStandIn;
using testing::TrialInstallSettings;

// Any uid but root's would do. Handing files to it needs the rights of root.
constexpr uid_t someoneElse = 65534;

// Also insists on the kind failed, so the callers need to compare only the text. If nothing is
// thrown, the recorded failure comes with an empty string, which no expected sentence here equals.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const TollhouseClientError& error) {
        EXPECT_EQ(error.kind(), TollhouseClientError::Case::failed);
        return error.what();
    }
    ADD_FAILURE() << "the run did not fail";
    return {};
}

// The stream is closed before the mode is set, so a script is complete and no longer open for
// writing when it is started; Linux refuses to execute a file that someone still has open for
// writing. The mode replaces the old one outright and does not depend on the umask.
void writeFile(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::permissions(path, mode);
}

// Mode 0744. It is meant for the source files that installTool is given, not for the installed
// tool, which must not be readable by others.
constexpr auto executableMode =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// A refusal of the tool's place is the reason, a space, and the sentence on installing at that
// place. Pass the place whenever the runner was given one explicitly, since the second half is
// made from it.
std::string toolRefusal(const std::string& why, const std::string& place = std::string(ProductionTool::defaultPath)) {
    return why + " " + ProductionTool::installSentence(place);
}

// Every place an agent running as the person (or anyone but root) could change is refused before
// anything starts: the tool itself, every folder above it, a link in its place or on its way. The
// stand-in sits at /usr/local/bin/tollhouse below the trial root; each case spoils one thing.
TEST(TollhouseRunner, StartsTheToolOnlyFromAPlaceOnlyRootCanChange) {
    if (const std::string reason = TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    namespace fs = std::filesystem;
    // spoil damages a fresh install and sentence works out the expected text from the same two
    // paths. The texts differ in how they name the tool: a missing, unexecutable or readable tool
    // is called by its configured place, /usr/local/bin/tollhouse, while the others give the full
    // path below the trial root.
    struct Case {
        const char* situation;
        std::function<void(const fs::path& root, const fs::path& tool)> spoil;
        std::function<std::string(const fs::path& root, const fs::path& tool)> sentence;
    } cases[] = {
        {"no tool at its place", [](const fs::path&, const fs::path& tool) { fs::remove(tool); },
         [](const fs::path&, const fs::path&) { return toolRefusal("There is no production tool at /usr/local/bin/tollhouse."); }},
        {"no folder on its way", [](const fs::path& root, const fs::path&) { fs::remove_all(root / "usr/local"); },
         [](const fs::path&, const fs::path&) { return toolRefusal("There is no production tool at /usr/local/bin/tollhouse."); }},
        {"the tool writable by its group", [](const fs::path&, const fs::path& tool) { ::chmod(tool.c_str(), 0775); },
         [](const fs::path&, const fs::path& tool) {
             // Mode 0775 also lets others read the tool, which is a reason for refusal of its own
             // further down. That this sentence wins shows that the question of who can change the
             // file is settled first.
             return toolRefusal(tool.string() + " is not used: it can be changed by someone other than root.");
         }},
        {"the tool writable by others", [](const fs::path&, const fs::path& tool) { ::chmod(tool.c_str(), 0757); },
         [](const fs::path&, const fs::path& tool) {
             return toolRefusal(tool.string() + " is not used: it can be changed by someone other than root.");
         }},
        {"the tool owned by a user",
         [](const fs::path&, const fs::path& tool) {
             // The mode set after the change of owner gives write permission to the owner alone,
             // so ownership is the one thing left to object to. A failing ASSERT leaves just this
             // lambda; the test goes on with its comparison.
             ASSERT_EQ(::lchown(tool.c_str(), someoneElse, 0), 0);
             ::chmod(tool.c_str(), 0755);
         },
         [](const fs::path&, const fs::path& tool) {
             return toolRefusal(tool.string() + " is not used: it can be changed by someone other than root.");
         }},
        {"a folder above writable by others", [](const fs::path& root, const fs::path&) { ::chmod((root / "usr/local").c_str(), 0777); },
         [](const fs::path& root, const fs::path& tool) {
             // The tool itself is untouched. Whoever can write to a folder above can rename what
             // is in it and put something else in its place, so the folder is named as the reason.
             return toolRefusal(tool.string() + " is not used: the folder " + (root / "usr/local").string() +
                                " can be changed by someone other than root.");
         }},
        {"a folder above writable by its group", [](const fs::path& root, const fs::path&) { ::chmod((root / "usr").c_str(), 0775); },
         [](const fs::path& root, const fs::path& tool) {
             // usr lies two levels above the tool's own folder: the check has to climb the whole
             // way and not stop at the parent.
             return toolRefusal(tool.string() + " is not used: the folder " + (root / "usr").string() +
                                " can be changed by someone other than root.");
         }},
        {"the tool's folder owned by a user",
         [](const fs::path& root, const fs::path&) { ASSERT_EQ(::chown((root / "usr/local/bin").c_str(), someoneElse, someoneElse), 0); },
         [](const fs::path& root, const fs::path& tool) {
             // The mode is left as it was. An owner can grant himself write permission at any
             // time, so a folder owned by anyone but root counts as changeable.
             return toolRefusal(tool.string() + " is not used: the folder " + (root / "usr/local/bin").string() +
                                " can be changed by someone other than root.");
         }},
        // A link to a file that would pass every check itself: the link is what is refused.
        {"a link swapped in for the tool",
         [](const fs::path& root, const fs::path& tool) {
             // A proper tool is installed elsewhere first, so the link leads to something that
             // works. The old file must go before the link can take its name.
             installTool(root, "/opt/elsewhere/tollhouse");
             fs::remove(tool);
             fs::create_symlink(root / "opt/elsewhere/tollhouse", tool);
         },
         [](const fs::path&, const fs::path& tool) { return toolRefusal(tool.string() + " is not used: it is a symbolic link."); }},
        {"a link swapped in for a folder on the way",
         [](const fs::path& root, const fs::path&) {
             installTool(root, "/opt/elsewhere/tollhouse");
             // The real folder is removed with its content to free the name. Through the link the
             // path still ends at a properly installed tool, so looking at the last component
             // alone would notice nothing.
             fs::remove_all(root / "usr/local/bin");
             fs::create_directory_symlink(root / "opt/elsewhere", root / "usr/local/bin");
         },
         [](const fs::path& root, const fs::path& tool) {
             return toolRefusal(tool.string() + " is not used: " + (root / "usr/local/bin").string() + " is not a plain folder.");
         }},
        {"a folder in the tool's place",
         [](const fs::path&, const fs::path& tool) {
             fs::remove(tool);
             // The folder gets 0755, which no one but its owner can write to, so the refusal must
             // come from its type and not from its mode.
             fs::create_directory(tool);
             ::chmod(tool.c_str(), 0755);
         },
         [](const fs::path&, const fs::path& tool) { return toolRefusal(tool.string() + " is not used: it is not a plain file."); }},
        // Started undumpable and holding the group, the tool must be one the person cannot read.
        {"the tool readable by others", [](const fs::path&, const fs::path& tool) { ::chmod(tool.c_str(), 0755); },
         [](const fs::path&, const fs::path&) { return toolRefusal(ProductionTool::readableSentence("/usr/local/bin/tollhouse")); }},
        {"a tool without an execute bit", [](const fs::path&, const fs::path& tool) { ::chmod(tool.c_str(), 0644); },
         [](const fs::path&, const fs::path&) { return toolRefusal("/usr/local/bin/tollhouse is not used: it is not executable."); }},
    };
    // The modes also fix the order of the checks: 0644 is readable by others yet must be reported
    // as not executable, so the execute bit is looked at before readability.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        // A new install for each case, since spoil removes files and changes owners and modes for
        // good.
        TollhouseStandIn standIn;
        const fs::path root = standIn.installRoot(), tool = root / "usr/local/bin/tollhouse";
        c.spoil(root, tool);
        EXPECT_EQ(failureOf([&] {
                      standIn.runner().run({"app", "secrets", "catalog", "--json"}, std::nullopt, false, std::nullopt);
                  }),
                  c.sentence(root, tool));
        // An empty log is the second half of the rule: the refusal came before the tool was
        // started, not after.
        EXPECT_TRUE(standIn.log().empty());
    }
}

// A place that is not a plain absolute path is refused whatever is there.
TEST(TollhouseRunner, RefusesAPlaceThatIsNotAPlainAbsolutePath) {
    if (const std::string reason = TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    TollhouseStandIn standIn;
    // One flaw each: relative, a "..", a ".", a doubled slash, a slash at the end, a space. The
    // second and third would lead to the installed tool if they were resolved, and are refused by
    // their spelling all the same.
    for (const std::string place : {"tollhouse", "/usr/local/bin/../bin/tollhouse", "/usr/local/bin/./tollhouse",
                                    "/usr/local//bin/tollhouse", "/usr/local/bin/tollhouse/", "/usr/local/bin/toll house"}) {
        SCOPED_TRACE(place);
        EXPECT_EQ(failureOf([&] { standIn.runner(TollhouseRunner::defaultTimeLimit, place).run({}, std::nullopt, false, std::nullopt); }),
                  toolRefusal(place + " is not used: it is not a plain absolute path.", place));
    }
    EXPECT_TRUE(standIn.log().empty());
}

// The app's runner names no place: it takes the install's setting at each run, the default
// without one, and refuses a setting anyone but root could have written.
TEST(TollhouseRunner, TakesTheToolsPlaceFromTheInstallsSettingAtEachRun) {
    if (const std::string reason = TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    TollhouseStandIn standIn;
    // The empty place is what makes this runner look up the setting. The one object serves the
    // whole test, so a place remembered from construction or from the first run would show up
    // below.
    const TollhouseRunner runner("", standIn.home(), "tester");
    const std::vector<std::string> catalog{"app", "secrets", "catalog", "--json"};
    EXPECT_FALSE(runner.run(catalog, std::nullopt, false, std::nullopt).empty());

    installTool(standIn.installRoot(), "/opt/production/bin/tollhouse");
    // With the default tool gone, the next run can succeed only by way of the setting.
    std::filesystem::remove(standIn.installRoot() / "usr/local/bin/tollhouse");
    const auto setting =
        testing::writeInstallSetting(standIn.installRoot(), InstallSettings::productionTool, "/opt/production/bin/tollhouse");
    EXPECT_FALSE(runner.run(catalog, std::nullopt, false, std::nullopt).empty());
    // Only the setting's place holds a tool now.
    ASSERT_EQ(standIn.log().size(), 2u);

    testing::writeInstallSetting(standIn.installRoot(), InstallSettings::productionTool, "opt/production/bin/tollhouse");
    // The setting lacks its leading slash. The run stops there and names the setting file; it does
    // not fall back to the default place.
    EXPECT_EQ(failureOf([&] { runner.run(catalog, std::nullopt, false, std::nullopt); }),
              toolRefusal(setting.string() + " is not used: it does not hold an absolute path."));
    // The good content is put back first, so that the mode 0666 set next is the only thing to
    // object to.
    testing::writeInstallSetting(standIn.installRoot(), InstallSettings::productionTool, "/opt/production/bin/tollhouse");
    ::chmod(setting.c_str(), 0666);
    EXPECT_EQ(failureOf([&] { runner.run(catalog, std::nullopt, false, std::nullopt); }),
              toolRefusal(setting.string() + " is not used: it can be changed by someone other than root."));
    // Still the two runs from before: neither refused setting led to a start.
    EXPECT_EQ(standIn.log().size(), 2u);
}

// A tool whose "#!" line names an interpreter that is not on the system PATH says so, and starts
// nothing.
TEST(TollhouseRunner, RefusesAToolWhoseInterpreterIsMissing) {
    if (const std::string reason = TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    TollhouseStandIn standIn;
    const auto sources = standIn.home() / "sources";
    std::filesystem::create_directories(sources);
    // The interpreter's name comes after env's own option -S and before an option meant for the
    // interpreter, so both have to be told apart from the command.
    writeFile(sources / "env-interpreter", "#!/usr/bin/env -S vt-no-such-interpreter --no-warnings\n", executableMode);
    writeFile(sources / "absolute-interpreter", "#!/nonexistent/bin/zsh\necho hi\n", executableMode);
    // The two scripts differ in how they name the interpreter, and the sentence quotes it as
    // written: a bare name after env, the full path otherwise. The host cases point at a tool that
    // does not exist, so getting the host's sentence proves which check comes first.
    struct Case {
        const char* situation;
        std::string tool;
        std::optional<std::string> host;
        std::string sentence;
    } cases[] = {
        {"env names a missing interpreter after its options", "/opt/t/env-interpreter", std::nullopt,
         "The Tollhouse CLI at /opt/t/env-interpreter needs `vt-no-such-interpreter`, which is not on the PATH this app runs commands "
         "with. `tollhouse` itself is fine — its interpreter is missing. Reinstall or restore `vt-no-such-interpreter`, then retry."},
        {"an absolute interpreter that is missing", "/opt/t/absolute-interpreter", std::nullopt,
         "The Tollhouse CLI at /opt/t/absolute-interpreter needs `/nonexistent/bin/zsh`, which is not on the PATH this app runs "
         "commands with. `tollhouse` itself is fine — its interpreter is missing. Reinstall or restore `/nonexistent/bin/zsh`, then "
         "retry."},
        // The host is judged before the file is looked at.
        {"a host with a space", "/opt/t/missing", "bad host", "The production host coordinate is invalid"},
        {"a host with a slash", "/opt/t/missing", "a/b", "The production host coordinate is invalid"},
        {"a host of 65 characters", "/opt/t/missing", std::string(65, 'h'), "The production host coordinate is invalid"},
    };
    // Installed below the trial root, so that both scripts pass the checks of their place and the
    // interpreter is what is left to refuse.
    installTool(standIn.installRoot(), "/opt/t/env-interpreter", sources / "env-interpreter");
    installTool(standIn.installRoot(), "/opt/t/absolute-interpreter", sources / "absolute-interpreter");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        const TollhouseRunner runner = standIn.runner(TollhouseRunner::defaultTimeLimit, c.tool);
        EXPECT_EQ(failureOf([&] { runner.run({"app", "secrets", "catalog", "--json"}, std::nullopt, false, c.host); }), c.sentence);
    }
    EXPECT_TRUE(standIn.log().empty());
}

TEST(TollhouseRunner, EndsAHungToolAtItsLimit) {
    TollhouseStandIn standIn;
    standIn.setMode("hang");
    // The limit is 1500 milliseconds but the sentence speaks of 1 seconds: it is given in whole
    // seconds, rounded down.
    const TollhouseRunner runner = standIn.runner(std::chrono::milliseconds(1500));
    EXPECT_EQ(failureOf([&] {
                  runner.run({"app", "secrets", "catalog", "--json"}, std::nullopt, false, std::nullopt);
              }),
              "Tollhouse did not finish within 1 seconds and was stopped. If this was a write, production may already hold the "
              "new values: inspect current key identities before retrying.");
    // The tool had started and logged its run before it was stopped. This is why the sentence
    // warns that a write may already have taken effect.
    EXPECT_EQ(standIn.log().size(), 1u);
}

// The tool writes 1 MiB to each output before it reads its 1 MiB input: only a runner that drains
// both while it writes finishes.
TEST(TollhouseRunner, DeliversALargeInputWhileTheToolFloodsBothOutputs) {
    TollhouseStandIn standIn;
    standIn.setMode("flood");
    // 1u << 20 is 1048576 bytes, far more than a pipe holds by default on Linux. Writing all of it
    // before reading would leave the tool stuck on its full output and the runner stuck on its
    // full input.
    const Bytes input(1u << 20, 'i');
    // The limit of 60 seconds turns such a standstill into a failed test instead of an endless
    // one.
    const Bytes output = standIn.runner(std::chrono::seconds(60))
                             .run({"app", "secrets", "intake", "payments", "--confirm", "--json"}, ByteView(input), false, std::nullopt);
    // One MiB and not two: the error output is drained but is not part of what run returns.
    EXPECT_EQ(output.size(), 1u << 20);
    const auto runs = standIn.log();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["stdin"].get<std::string>().size(), 1u << 20);
}

TEST(TollhouseRunner, ReportsAnInputTheToolNeverTook) {
    TollhouseStandIn standIn;
    const auto source = standIn.home() / "closes-input";
    // Closes its input at once and exits with 0, so the exit status alone would look like success.
    writeFile(source, "#!/bin/sh\nexec 0<&-\nexit 0\n", executableMode);
    installTool(standIn.installRoot(), "/opt/t/closes-input", source);
    const TollhouseRunner runner("/opt/t/closes-input", standIn.home(), "tester", std::chrono::seconds(30));
    // 4 MiB cannot fit in the pipe's buffer. With a small input the write could finish before the
    // script closes its end, and the outcome would depend on timing.
    const Bytes input(4u << 20, 'v');
    // The undelivered input must surface as an ordinary error. Writing to a pipe with no reader
    // raises SIGPIPE by default, which would end this test process.
    EXPECT_EQ(failureOf([&] { runner.run({}, ByteView(input), true, std::nullopt); }),
              "Tollhouse closed its input before the request was delivered");
}

TEST(TollhouseRunner, GivesTheToolOnlyItsFixedEnvironment) {
    TollhouseStandIn standIn;
    // The host is accepted with letters, digits, a hyphen and a dot, and arrives as
    // TOLLHOUSE_HOST.
    const auto output = standIn.runner().run({"app", "secrets", "catalog", "--json"}, std::nullopt, false, std::string("prod-1.eu"));
    EXPECT_FALSE(output.empty());
    const auto runs = standIn.log();
    ASSERT_EQ(runs.size(), 1u);
    const auto& environment = runs[0]["env"];
    // The names are compared as a whole set, so a variable that is added fails the test just as a
    // missing one does; the values are checked one by one afterwards.
    std::set<std::string> names;
    for (auto entry = environment.begin(); entry != environment.end(); ++entry) names.insert(entry.key());
    std::set<std::string> expected{"HOME", "LC_ALL", "NO_COLOR", "PATH", "USER", "TOLLHOUSE_HOST", "XDG_CONFIG_HOME"};
    // Only an absolute SSH_AUTH_SOCK of this process may ride along.
    if (const char* value = std::getenv("SSH_AUTH_SOCK"); value && value[0] == '/') expected.insert("SSH_AUTH_SOCK");
    // The interpreter may add its own locale coercion; nothing of this process's environment does.
    names.erase("LC_CTYPE");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(environment["HOME"], standIn.home().string());
    EXPECT_EQ(environment["XDG_CONFIG_HOME"], (standIn.home() / ".config").string());
    EXPECT_EQ(environment["LC_ALL"], "en_US.UTF-8");
    EXPECT_EQ(environment["NO_COLOR"], "1");
    EXPECT_EQ(environment["USER"], "tester");
    EXPECT_EQ(environment["TOLLHOUSE_HOST"], "prod-1.eu");
    // System folders only: nothing of the home, where the person's programs could put an
    // interpreter of their own.
    EXPECT_EQ(environment["PATH"], "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

// The configuration folder is always the tool's home's: the person's, which this process may have
// been given, is one an agent writes.
TEST(TollhouseRunner, CopiesOnlyAnAbsoluteAgentPathAndKeepsTheConfigurationInTheToolsHome) {
    // The first argument plays the part of this process's environment, and each entry in it must
    // be left out or replaced: the socket is relative, the configuration folder and PATH get fixed
    // values, the token is unknown, and the ambient host does not count when no host is passed.
    const auto environment = TollhouseRunner::safeEnvironment(
        {"SSH_AUTH_SOCK=agent.sock", "XDG_CONFIG_HOME=/home/p/.config", "TOLLHOUSE_HOST=ambient", "SECRET_TOKEN=x", "PATH=/evil"},
        std::nullopt, "/etc/vantle/tool-home", "p");
    // Compared as a list, so the order of the entries is fixed too. Without a host there is no
    // TOLLHOUSE_HOST entry at all, not even an empty one.
    EXPECT_EQ(environment, (std::vector<std::string>{"HOME=/etc/vantle/tool-home", "LC_ALL=en_US.UTF-8", "NO_COLOR=1",
                                                     "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "USER=p",
                                                     "XDG_CONFIG_HOME=/etc/vantle/tool-home/.config"}));
    const auto withSocket = TollhouseRunner::safeEnvironment({"SSH_AUTH_SOCK=/tmp/agent.sock"}, std::nullopt, "/etc/vantle/tool-home", "p");
    // The absolute path is copied unchanged and put behind the fixed entries.
    EXPECT_EQ(withSocket.back(), "SSH_AUTH_SOCK=/tmp/agent.sock");
}

TEST(TollhouseRunner, FailedReadsCarryTheToolsTextAndFailedWritesAFixedSentence) {
    TollhouseStandIn standIn;
    const TollhouseRunner runner = standIn.runner();
    const std::vector<std::string> read{"app", "secrets", "catalog", "--json"};

    // The blank lines and the spaces at both ends are removed; the words themselves are passed on
    // as the tool wrote them.
    standIn.setMode("stderr:\n  Something broke upstream  \n\n");
    EXPECT_EQ(failureOf([&] { runner.run(read, std::nullopt, false, std::nullopt); }), "Something broke upstream");
    // Nothing is left after trimming, so the exit status takes the place of the empty text.
    standIn.setMode("stderr: \n\t\n");
    EXPECT_EQ(failureOf([&] { runner.run(read, std::nullopt, false, std::nullopt); }), "Tollhouse failed with exit 1");

    // The tool echoes its input into its error text; a run that carried a value reports none of it.
    standIn.setMode("echo-input");
    const std::string value = "sk_live_do_not_echo";
    const Bytes input(value.begin(), value.end());
    const std::string sentence = failureOf([&] {
        // The true in third place marks the run as protected. The reads above pass false and get
        // the tool's own text; here that text holds the value, so a fixed sentence replaces it.
        runner.run({"app", "secrets", "intake", "payments", "--confirm"}, ByteView(input), true, std::nullopt);
    });
    EXPECT_EQ(sentence, "Tollhouse rejected the protected transaction without returning a value-free receipt");
    EXPECT_NE(standIn.logText().find(value), std::string::npos);  // it did reach the tool
}

// The white space trimmed from a failed read's text is Unicode's: no-break and ideographic
// spaces, the next-line control and the line and paragraph separators go at the ends too, and
// stay inside.
TEST(TollhouseRunner, AFailedReadsTextIsTrimmedOfUnicodeWhiteSpace) {
    TollhouseStandIn standIn;
    const auto tool = standIn.home() / "fails";
    // The doubled backslashes leave the octal escapes for the shell's printf to turn into bytes.
    // In the first case \302\240 is C2 A0, the no-break space, and \342\200\203 is E2 80 83, the
    // em space; at the end \302\205 is the next-line control and \342\200\250 the line separator.
    // The no-break space between the two words has to survive.
    const struct {
        const char* situation;
        const char* printed;  // printf octal escapes
        std::string text;
    } cases[] = {
        {"no-break and em spaces before, next line and line separator after",
         "\\302\\240\\342\\200\\203Something\\302\\240broke\\302\\205\\342\\200\\250\\n", "Something\u00A0broke"},
        {"nothing but Unicode white space", "\\302\\240\\342\\200\\251\\343\\200\\200", "Tollhouse failed with exit 1"},
        {"ASCII white space", "\\t broke \\r\\n", "broke"},
    };
    for (const auto& c : cases) {
        // Single quotes in the script keep the shell from touching the backslashes. The text goes
        // to the error output, and exit 1 makes the run a failed one.
        writeFile(tool, std::string("#!/bin/sh\nprintf '") + c.printed + "' >&2\nexit 1\n", executableMode);
        // Installed anew on each pass, because the script's content changes with the case.
        installTool(standIn.installRoot(), "/opt/t/fails", tool);
        const TollhouseRunner runner("/opt/t/fails", standIn.home(), "tester", std::chrono::seconds(30));
        EXPECT_EQ(failureOf([&] { runner.run({}, std::nullopt, false, std::nullopt); }), c.text) << c.situation;
    }
}

TEST(TollhouseRunner, MapsAProtectedFailureToOneFixedSentence) {
    // The tool's text is searched for known phrases and answered with a sentence of this app's
    // own. What is carried over is limited to an HTTP status and a provider code; field names and
    // echoed values are dropped, as the create-only case shows. A status is three digits: from
    // HTTP 4031 it takes 403, and the code 7 behind the fourth digit is ignored. The two-digit
    // HTTP 50 does not count, so the text with three mentions ends at 502.
    struct Case {
        const char* situation;
        std::string standardError;
        std::string sentence;
    } cases[] = {
        {"missing required fields", "x Secret intake is missing required field(s): A, B",
         "Tollhouse refused this field because unrelated required fields are missing. Update the Vantle/Tollhouse field-scoped "
         "intake contract; no production write occurred."},
        {"field-scoped envelope", "Field-scoped secret intake requires exactly one value",
         "Tollhouse refused an intake envelope that does not match the approved single field; no production write occurred."},
        {"undeclared field", "Secret intake contains undeclared field host:p:X",
         "Tollhouse refused an undeclared secret field. Refresh the project schema before retrying; no production write occurred."},
        {"create-only inside a longer text that echoes the value", "echo sk_live_1\nSecret intake is create-only; API_TOKEN exists\n",
         "Tollhouse refused to overwrite an existing secret. Refresh its key identity and retry only the missing destination; do "
         "not regenerate completed rows."},
        {"cairnhold status", "Cairnhold request failed with HTTP 409: conflict",
         "Cairnhold rejected the protected transaction (HTTP 409). Inspect the transaction and current key identities before "
         "retrying; completed rows must not be regenerated."},
        {"actor type", "error: --actor-type must be agent or human",
         "Vantle and Tollhouse disagree on the required mutation identity contract. Update Vantle before retrying; production "
         "was not changed."},
        {"account binding", "R2 account binding mismatch for project web",
         "The saved Account ID does not match Vantle's source-controlled Cloudflare account binding. No provider request was made."},
        {"readback", "R2 provider readback did not converge to the source-controlled contract",
         "Cloudflare accepted at least part of the bucket transaction, but read-back did not match the reviewed contract. Refresh "
         "Plan before retrying."},
        {"journal", "R2 provider journal did not return a valid value-free receipt",
         "Cloudflare bucket state converged, but the production journal did not return a valid value-free receipt. Refresh Plan; "
         "do not recreate present buckets."},
        {"invalid envelope", "Cloudflare R2 API GET /r2/buckets/x returned an invalid envelope",
         "Cloudflare returned an unexpected value-free R2 response shape. Refresh Plan before retrying."},
        {"management with a provider code", "Cloudflare R2 API PUT /r2/buckets/x failed with HTTP 403 (code 10000)",
         "Cloudflare rejected the R2 management request (HTTP 403, provider code 10000). Verify that the saved token has Workers "
         "R2 Storage Read and Write access for this account."},
        {"management without a code", "Cloudflare R2 API PUT /r2/buckets/x failed with HTTP 403",
         "Cloudflare rejected the R2 management request (HTTP 403). Verify that the saved token has Workers R2 Storage Read and "
         "Write access for this account."},
        {"a status with a fourth digit carries no provider code", "Cloudflare R2 API DELETE /r2/b failed with HTTP 4031 (code 7)",
         "Cloudflare rejected the R2 management request (HTTP 403). Verify that the saved token has Workers R2 Storage Read and "
         "Write access for this account."},
        {"an unclosed provider code", "Cloudflare R2 API POST /r2/b failed with HTTP 429 (code 12",
         "Cloudflare rejected the R2 management request (HTTP 429). Verify that the saved token has Workers R2 Storage Read and "
         "Write access for this account."},
        {"a second mention names the status",
         "Cloudflare R2 API GET /r2/ failed with HTTP 500\nCairnhold request failed with HTTP 50\n"
         "Cloudflare R2 API GET /r2/x failed with HTTP 502",
         "Cloudflare rejected the R2 management request (HTTP 502). Verify that the saved token has Workers R2 Storage Read and "
         "Write access for this account."},
        // A stream of a few megabytes is within what the runner reads from the tool; a
        // matcher that recurses per character ends the app on it.
        {"an invalid envelope after a path of two million characters",
         "Cloudflare R2 API GET /r2/" + std::string(2'000'000, 'a') + " returned an invalid envelope",
         "Cloudflare returned an unexpected value-free R2 response shape. Refresh Plan before retrying."},
        {"a failure after a path of two million characters",
         "Cloudflare R2 API PUT /r2/" + std::string(2'000'000, '/') + " failed with HTTP 403 (code 1)",
         "Cloudflare rejected the R2 management request (HTTP 403, provider code 1). Verify that the saved token has Workers R2 "
         "Storage Read and Write access for this account."},
        {"a path of two million characters that leads nowhere", "Cloudflare R2 API PUT /r2/" + std::string(2'000'000, '%'),
         "Tollhouse rejected the protected transaction without returning a value-free receipt"},
        {"a wrong-case rule text", "secret intake is create-only;",
         "Tollhouse rejected the protected transaction without returning a value-free receipt"},
        {"nothing known, bytes that are not UTF-8", std::string("\xff\xfe value=hunter2"),
         "Tollhouse rejected the protected transaction without returning a value-free receipt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        // Taken over byte by byte, so the case that is not UTF-8 reaches the function unchanged;
        // it must still get the general sentence.
        const Bytes bytes(c.standardError.begin(), c.standardError.end());
        EXPECT_EQ(TollhouseRunner::protectedFailureMessage(ByteView(bytes)), c.sentence);
    }
}

TEST(TollhouseRunner, FindsTheInterpreterAFirstLineNeeds) {
    // command is the name a later check must find, and nothing means there is no interpreter to
    // complain about. A name after env is returned whether or not it exists, as with node; an
    // absolute path is returned only if it cannot be executed, so /bin/sh gives nothing.
    struct Case {
        const char* situation;
        std::string content;
        std::optional<std::string> command;
    } cases[] = {
        {"env with options", "#!/usr/bin/env -S node --no-warnings\n", "node"},
        {"env with only options", "#!/usr/bin/env -S\n", std::nullopt},
        {"an executable absolute interpreter", "#!/bin/sh -e\n", std::nullopt},
        {"a missing absolute interpreter", "#!/bin/vt-missing-zsh\n", "/bin/vt-missing-zsh"},
        {"no #! line", "echo hi\n#!/usr/bin/env node\n", std::nullopt},
        {"a blank #! line", "#!   \n", std::nullopt},
        // A first line cut at byte 256 inside a multi-byte character is not UTF-8: no test.
        {"a line cut inside a character", "#!/usr/bin/env vt-missing " + std::string(255 - 26, 'a') + "\xc3\xa9\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        // The first line is judged on at most 256 bytes. In the last case 26 bytes of text and 229
        // letters make 255, so the cut keeps the first byte of é and drops the second.
        EXPECT_EQ(TollhouseRunner::interpreterCommand(std::string_view(c.content).substr(0, 256)), c.command);
    }
    EXPECT_EQ(TollhouseRunner::interpreterCommand(""), std::nullopt);
    // Two empty entries and a folder that does not exist come first; none of them ends the search,
    // which goes on to /bin.
    EXPECT_EQ(TollhouseRunner::resolve("sh", "::/nonexistent:/bin"), std::filesystem::path("/bin/sh"));
    EXPECT_EQ(TollhouseRunner::resolve("vt-missing", "/bin:/usr/bin"), std::nullopt);
    // A name with a slash is taken as a path and checked directly, so it is found even with an
    // empty search path.
    EXPECT_EQ(TollhouseRunner::resolve("/bin/sh", ""), std::filesystem::path("/bin/sh"));
}

}  // namespace
}  // namespace vantle
