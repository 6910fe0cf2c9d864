// The limits a start takes from its caller: a soft file-size limit below an unlimited hard one is
// lifted, a low soft limit of open files raised, and a hard file-size limit refuses the run with
// its sentence said whole, even when the output is a file the limit would cut.

#include "VantlePlatform/Process/EntryLimits.h"
#include "support/BuildPaths.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child after `prepare`, answering the child's exit code, or -signal.
int inChild(const std::function<void()>& prepare, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1000;
    if (child == 0) {
        prepare();
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool fileSizeSignalIgnored() {
    struct sigaction action {};
    return ::sigaction(SIGXFSZ, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

TEST(EntryLimits, TakesTheLimitsItCanLiftAndRefusesOnlyAHardFileSizeLimit) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    struct Case {
        const char* what;
        rlim_t softFileSize;
        rlim_t hardFileSize;
        bool refused;
    };
    for (const Case& c : {Case{"a soft limit below an unlimited hard one", 4096, RLIM_INFINITY, false},
                          Case{"a soft limit of nothing below an unlimited hard one", 0, RLIM_INFINITY, false},
                          Case{"a hard limit", 4096, 4096, true}, Case{"a hard limit of nothing", 0, 0, true}}) {
        SCOPED_TRACE(c.what);
        // 0: taken as asked; 1: the refusal differs; 2: the file-size limit is not lifted; 3: the
        // open files are not raised; 4: SIGXFSZ is not as it should be; 9: no setup.
        const int result = inChild(
            [&] {
                const rlimit fileSize{c.softFileSize, c.hardFileSize};
                const rlimit openFiles{64, files.rlim_max};
                if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || ::setrlimit(RLIMIT_NOFILE, &openFiles) != 0 ||
                    ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
                    ::_exit(9);
            },
            [&] {
                const std::optional<std::string> refusal = EntryLimits::takeOurOwn();
                if (refusal.has_value() != c.refused) return 1;
                if (refusal && *refusal != EntryLimits::fileSizeLimitSentence) return 1;
                rlimit now{};
                if (::getrlimit(RLIMIT_FSIZE, &now) != 0 || (!c.refused && now.rlim_cur != RLIM_INFINITY)) return 2;
                if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur < std::min<rlim_t>(1024, files.rlim_max)) return 3;
                // A run that goes on writes under SIGXFSZ's default; a refused one keeps it
                // ignored until its sentence is out.
                if (fileSizeSignalIgnored() != c.refused) return 4;
                return 0;
            });
        EXPECT_EQ(result, 0);
    }
}

std::string readAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::string textOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
}

struct LimitedRun {
    int status = -1000;  // the exit code, or -signal
    std::string output;  // what the output file holds
    std::string errors;  // what standard error (a pipe) carried
};

// Starts one of the bundle's programs under a hard file-size limit with SIGXFSZ left at its
// default, standard output a new regular file.
LimitedRun underFileSizeLimit(const fs::path& program, const std::vector<std::string>& arguments, rlim_t limit, const fs::path& output) {
    int errors[2];
    if (::pipe(errors) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const rlimit bound{limit, limit};
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(errors[1], STDERR_FILENO) < 0 || ::signal(SIGXFSZ, SIG_DFL) == SIG_ERR ||
            ::setrlimit(RLIMIT_FSIZE, &bound) != 0)
            ::_exit(99);
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        char* environment[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        ::execve(program.c_str(), argv.data(), environment);
        ::_exit(98);
    }
    ::close(errors[1]);
    LimitedRun run;
    run.errors = readAll(errors[0]);
    ::close(errors[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return {};
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.output = textOf(output);
    return run;
}

// A hard limit of nothing or of 64 bytes, standard output a regular file: the tool and an app
// lane end with their refusal status and the sentence, never killed by SIGXFSZ and never with a
// document cut where the caller chose.
TEST(EntryLimits, TheRefusalIsSaidWholeWhenTheOutputIsAFileTheLimitCuts) {
    testing::TemporaryFolder folder("vt-entry-limits");
    const fs::path bundle = fs::path(VANTLE_BUNDLE_DIR) / "Contents/MacOS";
    struct Program {
        const char* what;
        fs::path program;
        std::vector<std::string> arguments;
        int refusedStatus;
    };
    const std::string sentence = std::string(EntryLimits::fileSizeLimitSentence);
    for (const Program& p :
         {Program{"the tool", bundle / "vantle", {"status"}, 1}, Program{"an app lane", bundle / "Vantle", {"--diagnostics"}, 78}}) {
        for (const rlim_t limit : {rlim_t{0}, rlim_t{64}}) {
            SCOPED_TRACE(std::string(p.what) + " under a limit of " + std::to_string(limit));
            const LimitedRun run = underFileSizeLimit(p.program, p.arguments, limit, folder.path() / "output");
            EXPECT_EQ(run.status, p.refusedStatus) << run.errors;
            EXPECT_EQ(run.output, "") << "a document cut at the limit";
            EXPECT_EQ(run.errors, sentence + "\n");
        }
        // Room for the document: it goes to its output, and nothing to standard error.
        const LimitedRun roomy = underFileSizeLimit(p.program, p.arguments, 4096, folder.path() / "output");
        EXPECT_EQ(roomy.status, p.refusedStatus) << p.what;
        EXPECT_NE(roomy.output.find("Vantle does not run under a file size limit"), std::string::npos) << p.what;
        EXPECT_TRUE(roomy.output.ends_with("}\n")) << p.what;
        EXPECT_EQ(roomy.errors, "") << p.what;
    }
}

}  // namespace
}  // namespace vantle
