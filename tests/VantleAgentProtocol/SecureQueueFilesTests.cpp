#include "VantleDocuments/DocumentRuleError.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleDocuments/SecureQueueFiles.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(SecureQueueFiles, SecureDirectoryCreatesTightensAndKeeps) {
    TemporaryFolder temp{"vt-queue"};
    const auto chain = temp.path() / "a" / "b" / "AgentBridge";
    SecureQueueFiles::secureDirectory(chain);
    EXPECT_EQ(modeOf(chain), 0700u);

    const auto wide = temp.path() / "wide";
    fs::create_directory(wide);
    ::chmod(wide.c_str(), 0755);
    SecureQueueFiles::secureDirectory(wide);
    EXPECT_EQ(modeOf(wide), 0700u);
    SecureQueueFiles::secureDirectory(wide);
    EXPECT_EQ(modeOf(wide), 0700u);
}

TEST(SecureQueueFiles, SecureDirectoryRefusesLinksAndFiles) {
    TemporaryFolder temp{"vt-queue"};
    const auto real = temp.path() / "real";
    SecureQueueFiles::secureDirectory(real);
    const auto link = temp.path() / "link";
    const auto file = temp.path() / "file";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    SecureQueueFiles::writeSecure(viewOf("x"), file);
    for (const auto& path : {link, file}) {
        try {
            SecureQueueFiles::secureDirectory(path);
            ADD_FAILURE() << path;
        } catch (const DocumentRuleError& error) {
            EXPECT_EQ(error.kind(), DocumentRuleError::Case::io);
            EXPECT_EQ(std::string(error.what()), "Agent bridge path is not a secure directory: " + path.string());
        }
    }
}

TEST(SecureQueueFiles, WriteSecureReplacesWholeAtSixHundred) {
    TemporaryFolder temp{"vt-queue"};
    const auto file = temp.path() / "request.json";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0666));
    ::chmod(file.c_str(), 0666);
    SecureQueueFiles::writeSecure(viewOf("a much longer first document"), file);
    SecureQueueFiles::writeSecure(viewOf("{}"), file);
    EXPECT_EQ(stringOf(PrivateFiles::read(file, 100)), "{}");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(SecureQueueFiles, HoldsRequestLooksForVisibleJsonOnly) {
    TemporaryFolder temp{"vt-queue"};
    const auto hidden = temp.path() / "hidden";
    const auto upper = temp.path() / "upper";
    const auto visible = temp.path() / "visible";
    for (const auto& folder : {hidden, upper, visible}) fs::create_directory(folder);
    SecureQueueFiles::writeSecure(viewOf("{}"), hidden / ".pending.json");
    SecureQueueFiles::writeSecure(viewOf("{}"), upper / "req.JSON");
    SecureQueueFiles::writeSecure(viewOf("{}"), visible / "req.json");
    EXPECT_FALSE(SecureQueueFiles::holdsRequest({temp.path() / "missing", hidden, upper}));
    EXPECT_TRUE(SecureQueueFiles::holdsRequest({temp.path() / "missing", hidden, visible}));
}

TEST(LaneResultOutput, WritesOneEncodedDocumentAndALineFeed) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_TRUE(LaneResultOutput::write(BridgeJSONValue::object().set("ok", true).set("path", "/a"), ends[1]));
    ::close(ends[1]);
    char buffer[64] = {};
    ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "{\"ok\":true,\"path\":\"\\/a\"}\n");
}

TEST(LaneResultOutput, AClosedReaderIsAFailureNotASignal) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    EXPECT_FALSE(LaneResultOutput::write(BridgeJSONValue::object(), ends[1]));
    ::close(ends[1]);
}

}  // namespace
}  // namespace vantle
