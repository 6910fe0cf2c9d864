// The command guard of `operator exec`: which commands may receive a value on standard input,
// judged on the words as typed and on the programs they resolve to.

#include "VantleOperatorProtocol/OperatorCommandParser.h"
#include "VantleOperatorProtocol/OperatorExecCommandGuard.h"
#include "VantleOperatorProtocol/OperatorExecError.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Words = std::vector<std::string>;

std::string shellSentence(const std::string& n) {
    return "Refusing to run the credential into `" + n + "`. A shell reads its script from stdin (`" + n + " -s`, or `" + n +
           "` with no script), and `" + n +
           " -c` can compose the same trap one level down where nothing can inspect it. `operator exec` spawns the command directly, "
           "so no shell is needed in between: put the program in a file and name it, or name the consumer itself.";
}

std::string fromStdin(const std::string& n, const std::string& word) {
    return OperatorExecCommandGuard::programFromStdinMessage(n, "`" + n + " " + word + "` means *read the program from stdin*");
}

std::string noProgram(const std::string& n) {
    return OperatorExecCommandGuard::programFromStdinMessage(n, "`" + n + "` with no program reads its program from stdin");
}

std::string xargsSentence(const std::string& n) {
    return "Refusing to run `" + n +
           "`: it turns its stdin into the arguments of another command, so the credential would appear in a process listing. Have the "
           "consumer read the value from stdin itself.";
}

// The sentence and case of the refusal; nothing when the command is accepted.
struct Refusal {
    OperatorExecError::Case kind;
    std::string message;
};

template <class Check>
std::optional<Refusal> refusalOf(Check&& check) {
    try {
        check();
    } catch (const OperatorExecError& error) {
        return Refusal{error.kind(), error.what()};
    }
    return std::nullopt;
}

struct GuardCase {
    const char* situation;
    Words command;
    std::optional<std::string> refusal;  // nothing: accepted
};

TEST(OperatorExecCommandGuard, JudgesTheWordsAsTyped) {
    const std::vector<GuardCase> cases = {
        {"a shell with a script", {"bash", "script.sh"}, shellSentence("bash")},
        {"a shell with an inline script", {"sh", "-c", "x"}, shellSentence("sh")},
        {"a shell by its path, named as typed", {"/bin/zsh"}, shellSentence("zsh")},
        {"a shell behind env", {"env", "FOO=1", "bash"}, shellSentence("bash")},
        {"a restricted shell", {"rbash"}, shellSentence("rbash")},
        {"a shell behind setsid", {"setsid", "dash"}, shellSentence("dash")},
        {"busybox running its shell", {"busybox", "sh"}, shellSentence("sh")},
        {"python reading stdin", {"python3", "-"}, fromStdin("python3", "-")},
        {"node reading /dev/stdin", {"node", "/dev/stdin"}, fromStdin("node", "/dev/stdin")},
        {"ruby reading /dev/fd/0", {"ruby", "/dev/fd/0"}, fromStdin("ruby", "/dev/fd/0")},
        {"python alone", {"python3"}, noProgram("python3")},
        {"python with options only", {"python3", "-u"}, noProgram("python3")},
        {"a long inline flag with its value attached", {"node", "--eval=x"}, noProgram("node")},
        {"a wrapper looked through", {"timeout", "10", "python3", "-"}, fromStdin("python3", "-")},
        {"xargs anywhere in the command", {"mytool", "--input", "/usr/bin/xargs"}, xargsSentence("xargs")},
        {"xargs first", {"xargs", "curl"}, xargsSentence("xargs")},
        {"a script file", {"python3", "script.py"}, std::nullopt},
        {"an inline program", {"python3", "-c", "print(1)"}, std::nullopt},
        {"node with an inline program", {"node", "-e", "x"}, std::nullopt},
        {"perl with a combined inline flag", {"perl", "-ne", "x"}, std::nullopt},
        {"ruby with an inline flag alone", {"ruby", "-e"}, std::nullopt},
        {"a versioned, capitalised interpreter with a file", {"Python3.11", "tool.py"}, std::nullopt},
        {"a long inline flag in another case", {"node", "--EVAL"}, std::nullopt},
        {"a wrapper around a plain tool", {"nice", "mytool"}, std::nullopt},
        {"env around a plain tool", {"env", "FOO=1", "mytool"}, std::nullopt},
        {"a script named directly", {"./deploy.sh"}, std::nullopt},
        {"a plain consumer", {"hcloud", "context", "create", "x"}, std::nullopt},
    };
    for (const GuardCase& row : cases) {
        SCOPED_TRACE(row.situation);
        const auto refusal = refusalOf([&] { OperatorExecCommandGuard::check(row.command); });
        if (!row.refusal) {
            EXPECT_FALSE(refusal.has_value()) << refusal->message;
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind, OperatorExecError::Case::unsafeCommand);
        EXPECT_EQ(refusal->message, *row.refusal);
    }
}

// env -S splits its argument into the command it runs: the guard judges those words as env will.
TEST(OperatorExecCommandGuard, LooksIntoTheStringEnvSplits) {
    const std::string variable =
        "Refusing to run `env -S` with a program named by a variable (`${PROGRAM}`): the guard cannot tell "
        "whether it reads the credential as its program. Name the program itself.";
    const std::vector<GuardCase> cases = {
        {"a shell in env's split string", {"env", "-S", "bash -c 'cat > /tmp/x'"}, shellSentence("bash")},
        {"the long option, its argument attached", {"env", "--split-string=sh -s"}, shellSentence("sh")},
        {"the long option, abbreviated", {"env", "--split", "zsh"}, shellSentence("zsh")},
        {"-S at the end of a cluster, its argument attached", {"env", "-iSdash -s"}, shellSentence("dash")},
        {"settings and quotes before the shell", {"env", "-S", "FOO='a b' \"bash\" -s"}, shellSentence("bash")},
        {"words parted by \\_", {"env", "-S", "python3\\_-"}, fromStdin("python3", "-")},
        {"env split again inside the string", {"env", "-S", "env -S 'ksh -c x'"}, shellSentence("ksh")},
        {"behind a wrapper", {"nice", "env", "-S", "bash -c x"}, shellSentence("bash")},
        {"xargs in the string", {"env", "-S", "xargs curl"}, xargsSentence("xargs")},
        {"xargs in a comment of the string, judged as typed", {"env", "-S", "mytool #/usr/bin/xargs"}, xargsSentence("xargs")},
        {"a program named by a variable", {"env", "-S", "${PROGRAM} -c x"}, variable},
        {"-u takes the word after it", {"env", "-u", "-S", "mytool"}, std::nullopt},
        {"a plain tool in the string", {"env", "-S", "mytool --flag 'a b'"}, std::nullopt},
        {"a variable as an argument", {"env", "-S", "mytool ${HOME}/file"}, std::nullopt},
        {"a comment after the tool", {"env", "-S", "mytool #bash"}, std::nullopt},
        {"-S written as an argument of the tool", {"mytool", "-S", "bash -c x"}, std::nullopt},
    };
    for (const GuardCase& row : cases) {
        SCOPED_TRACE(row.situation);
        const auto refusal = refusalOf([&] { OperatorExecCommandGuard::check(row.command); });
        if (!row.refusal) {
            EXPECT_FALSE(refusal.has_value()) << refusal->message;
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind, OperatorExecError::Case::unsafeCommand);
        EXPECT_EQ(refusal->message, *row.refusal);
    }
    EXPECT_EQ(OperatorExecCommandGuard::interpreterArgv({"env", "-S", "python3 -"}), (Words{"python3", "-"}));
}

TEST(OperatorExecCommandGuard, AnEmptyCommandOrProgramNeedsACommand) {
    for (const Words& command : {Words{}, Words{""}, Words{"", "x"}}) {
        const auto refusal = refusalOf([&] { OperatorExecCommandGuard::check(command); });
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind, OperatorExecError::Case::noCommand);
        EXPECT_EQ(refusal->message, "operator exec needs a command after `--`");
    }
}

TEST(OperatorExecCommandGuard, NamesFamiliesAfterTheirVersionAndCase) {
    using Family = OperatorExecCommandGuard::Family;
    EXPECT_EQ(OperatorExecCommandGuard::family("python3.12")->kind, Family::Case::interpreter);
    EXPECT_EQ(OperatorExecCommandGuard::family("tclsh8.6")->kind, Family::Case::interpreter);
    EXPECT_EQ(OperatorExecCommandGuard::family("Rscript")->kind, Family::Case::interpreter);
    EXPECT_EQ(OperatorExecCommandGuard::family("ksh93")->kind, Family::Case::shell);
    EXPECT_FALSE(OperatorExecCommandGuard::family("10").has_value());
    EXPECT_FALSE(OperatorExecCommandGuard::family("").has_value());
    EXPECT_FALSE(OperatorExecCommandGuard::family("hcloud").has_value());
    EXPECT_EQ(OperatorExecCommandGuard::interpreterArgv({"env", "FOO=1", "python3", "-"}), (Words{"python3", "-"}));
    EXPECT_FALSE(OperatorExecCommandGuard::interpreterArgv({"env", "FOO=1", "mytool"}).has_value());
    EXPECT_EQ(OperatorExecCommandGuard::interpreterArgv({"mytool", "x"}), (Words{"mytool", "x"}));
}

// A word's program as it resolves: what a link named after a harmless tool really runs.
TEST(OperatorExecCommandGuard, JudgesTheProgramAWordResolvesTo) {
    const std::map<std::string, std::string> resolved = {
        {"mytool", "bash"},   {"/home/p/bin/deploy", "dash"}, {"py", "python3.11"}, {"runner", "env"},
        {"collect", "xargs"}, {"hcloud", "hcloud"},           {"sh", "dash"},
    };
    const auto resolve = [&](std::string_view word) -> std::optional<std::string> {
        const auto found = resolved.find(std::string(word));
        if (found == resolved.end()) return std::nullopt;
        return found->second;
    };
    const std::vector<GuardCase> cases = {
        {"a link to a shell, by name", {"mytool", "--flag"}, shellSentence("mytool")},
        {"a link to a shell, by path", {"/home/p/bin/deploy"}, shellSentence("deploy")},
        {"a link to an interpreter with no program", {"py"}, noProgram("py")},
        {"a link to an interpreter reading stdin", {"py", "-"}, fromStdin("py", "-")},
        {"a link to a wrapper around a shell", {"runner", "mytool"}, shellSentence("mytool")},
        {"a link to xargs among the words", {"hcloud", "collect"}, xargsSentence("collect")},
        {"sh resolving to another shell", {"sh", "-c", "x"}, shellSentence("sh")},
        {"a link to an interpreter with a file", {"py", "tool.py"}, std::nullopt},
        {"a plain tool", {"hcloud", "x"}, std::nullopt},
    };
    for (const GuardCase& row : cases) {
        SCOPED_TRACE(row.situation);
        const auto refusal = refusalOf([&] { OperatorExecCommandGuard::checkResolved(row.command, resolve); });
        if (!row.refusal) {
            EXPECT_FALSE(refusal.has_value()) << refusal->message;
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->message, *row.refusal);
    }
}

TEST(OperatorExecCommandGuard, TheGrammarAppliesItAtParseTime) {
    const auto refusal = refusalOf([] { (void)OperatorCommandParser::parse({"exec", "hetzner-cloud-token", "--", "bash", "-c", "x"}); });
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->message, shellSentence("bash"));
    EXPECT_NO_THROW((void)OperatorCommandParser::parse({"exec", "hetzner-cloud-token", "--", "hcloud", "x"}));
}

}  // namespace
}  // namespace vantle
