// The bootstrap's command line: the flag, three or four inputs in their plain absolute form with
// their extensions, each a private regular file of this user, all different.

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapRequest.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
using Case = PrivateLegacyBootstrapError::Case;

// Runs the request parser on real files in a temporary folder and checks either the parsed request
// or the kind of error. SetUp makes four acceptable files before each test, and at() turns a name
// into the absolute path that the parser gets. Refusals come in two kinds: invalidArguments for
// what the words of the command line show, and unsafeInput for what the file on disk shows. The
// refusal rows share one folder and some of them change it, so their order matters.
class BootstrapRequest : public ::testing::Test {
protected:
    void SetUp() override {
        // One name ends in .ZIP, so the accepting test also shows that the case of the extension
        // does not matter.
        for (const char* name : {"legacy.zip", "candidate.ZIP", "manifest.json", "bridge.zip"}) {
            // One byte is enough to keep the file from being refused as empty. The mode is set
            // explicitly because the process umask would otherwise decide it: under 002 a new file
            // gets 0664, which the group may write and which is refused.
            std::ofstream(folder.path() / name) << "x";
            ::chmod((folder.path() / name).c_str(), 0644);
        }
    }
    std::string at(const std::string& name) const { return (folder.path() / name).string(); }
    TemporaryFolder folder{"bootstrap-request"};
};

TEST_F(BootstrapRequest, TakesThreeOrFourPlainPrivateInputs) {
    // Without a fourth input the bridge comes back as an empty optional; the second call below
    // supplies it.
    const auto preflight =
        PrivateLegacyBootstrap::Request::parse({"--preflight-private-install", at("legacy.zip"), at("candidate.ZIP"), at("manifest.json")});
    EXPECT_TRUE(preflight.preflightOnly);
    EXPECT_EQ(preflight.candidateArchive, fs::path(at("candidate.ZIP")));
    EXPECT_FALSE(preflight.migrationBridgeArchive.has_value());
    const auto bootstrap = PrivateLegacyBootstrap::Request::parse(
        {"--bootstrap-private-install", at("legacy.zip"), at("candidate.ZIP"), at("manifest.json"), at("bridge.zip")});
    EXPECT_FALSE(bootstrap.preflightOnly);
    EXPECT_EQ(bootstrap.migrationBridgeArchive, fs::path(at("bridge.zip")));
}

TEST_F(BootstrapRequest, RefusesEveryOtherCommandLine) {
    struct Row {
        std::string name;
        // A function and not a finished list, because some rows change the folder while they build
        // their arguments. If all were built up front, legacy.zip would already be writable by the
        // group when the earlier rows run.
        std::function<std::vector<std::string>()> arguments;
        Case expected;
    };
    const std::string flag = "--bootstrap-private-install";
    const std::vector<Row> rows{
        {"another flag",
         [&] {
             // The given word is the beginning of the real flag, so the flag has to match in full.
             return std::vector<std::string>{"--bootstrap", at("legacy.zip"), at("candidate.ZIP"), at("manifest.json")};
         },
         Case::invalidArguments},
        {"too few",
         [&] {
             return std::vector<std::string>{flag, at("legacy.zip"), at("candidate.ZIP")};
         },
         Case::invalidArguments},
        {"a relative path",
         [&] {
             return std::vector<std::string>{flag, "legacy.zip", at("candidate.ZIP"), at("manifest.json")};
         },
         Case::invalidArguments},
        {"a dot-dot path",
         [&] {
             // Normalised, this path is that of legacy.zip, but the form alone is refused, which
             // is why the kind is invalidArguments and not unsafeInput.
             return std::vector<std::string>{flag, (folder.path() / "x/../legacy.zip").string(), at("candidate.ZIP"), at("manifest.json")};
         },
         Case::invalidArguments},
        {"a manifest that is no json",
         [&] {
             // bridge.zip is an acceptable file by itself; only its extension is wrong in the
             // manifest's position.
             return std::vector<std::string>{flag, at("legacy.zip"), at("candidate.ZIP"), at("bridge.zip")};
         },
         Case::invalidArguments},
        {"the same archive twice",
         [&] {
             return std::vector<std::string>{flag, at("legacy.zip"), at("legacy.zip"), at("manifest.json")};
         },
         Case::invalidArguments},
        {"a missing file",
         [&] {
             return std::vector<std::string>{flag, at("absent.zip"), at("candidate.ZIP"), at("manifest.json")};
         },
         Case::unsafeInput},
        {"a link",
         [&] {
             // The link leads to a good file, so the check has to look at the link itself and not
             // at its target.
             fs::create_symlink(at("legacy.zip"), at("link.zip"));
             return std::vector<std::string>{flag, at("link.zip"), at("candidate.ZIP"), at("manifest.json")};
         },
         Case::unsafeInput},
        {"a second hard link",
         [&] {
             // Afterwards bridge.zip has a link count of 2 as well and would be refused too. It is
             // used here because the later rows do not name it.
             fs::create_hard_link(at("bridge.zip"), at("hard.zip"));
             return std::vector<std::string>{flag, at("hard.zip"), at("candidate.ZIP"), at("manifest.json")};
         },
         Case::unsafeInput},
        {"a file the group may write",
         [&] {
             ::chmod(at("legacy.zip").c_str(), 0664);
             // legacy.zip keeps mode 0664 from here on, so a row added after this one cannot use
             // it as a good input.
             return std::vector<std::string>{flag, at("legacy.zip"), at("candidate.ZIP"), at("manifest.json")};
         },
         Case::unsafeInput},
        {"an empty file",
         [&] {
             // Opening and closing the stream without writing leaves a file of zero bytes.
             std::ofstream(at("empty.zip")).close();
             return std::vector<std::string>{flag, at("empty.zip"), at("candidate.ZIP"), at("manifest.json")};
         },
         Case::unsafeInput},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)PrivateLegacyBootstrap::Request::parse(row.arguments());
            ADD_FAILURE() << "accepted";
        } catch (const PrivateLegacyBootstrapError& error) {
            EXPECT_EQ(error.kind(), row.expected) << error.what();
        }
    }
}

}  // namespace
}  // namespace vantle::testing
