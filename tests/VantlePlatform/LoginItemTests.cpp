// The launch-at-login item: an XDG autostart entry that starts exactly the installed app, written
// whole, recognised only when it names that app, and removed without a trace.

#include "VantlePlatform/Session/LoginItem.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vantle;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string execLine(const std::string& text) {
    const auto at = text.find("\nExec=");
    if (at == std::string::npos) return "";
    return text.substr(at + 6, text.find('\n', at + 1) - at - 6);
}

TEST(LoginItem, RegisteringWritesAnEntryThatStartsTheAppAndUnregisteringRemovesIt) {
    vantle::testing::TemporaryFolder home;
    const fs::path entry = LoginItem::entryPath(home.path());
    EXPECT_EQ(entry, home.path() / ".config/autostart/vantle.desktop");
    const std::string app = "/opt/Vantle.app/Contents/MacOS/Vantle";

    EXPECT_FALSE(LoginItem::isRegistered(entry, app));
    LoginItem::registerItem(entry, app);
    EXPECT_TRUE(LoginItem::isRegistered(entry, app));
    EXPECT_EQ(
        readText(entry),
        "[Desktop Entry]\nType=Application\nName=Vantle\nExec=\"/opt/Vantle.app/Contents/MacOS/Vantle\"\nX-GNOME-Autostart-enabled=true\n");
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(entry.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Another app's entry at the same place is not ours.
    EXPECT_FALSE(LoginItem::isRegistered(entry, "/elsewhere/Vantle"));

    LoginItem::unregisterItem(entry);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(LoginItem::isRegistered(entry, app));
    EXPECT_NO_THROW(LoginItem::unregisterItem(entry));
}

TEST(LoginItem, AForeignEntryIsReplacedWhole) {
    vantle::testing::TemporaryFolder home;
    const fs::path entry = LoginItem::entryPath(home.path());
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=/tmp/evil\n";
    const std::string app = "/opt/Vantle.app/Contents/MacOS/Vantle";
    EXPECT_FALSE(LoginItem::isRegistered(entry, app));
    LoginItem::registerItem(entry, app);
    EXPECT_TRUE(LoginItem::isRegistered(entry, app));
    EXPECT_EQ(readText(entry).find("/tmp/evil"), std::string::npos);
}

// The path is one quoted argument whatever it holds: the entry's string escaping doubles each
// backslash the Exec quoting adds, and '%' would otherwise be a field code.
TEST(LoginItem, ThePathIsOneQuotedArgumentWhateverItHolds) {
    struct Row {
        const char* situation;
        std::string path;
        std::string exec;
    };
    const Row rows[] = {
        {"a space", "/opt/My Apps/Vantle", "\"/opt/My Apps/Vantle\""},
        {"a double quote", "/opt/a\"b/Vantle", "\"/opt/a\\\\\"b/Vantle\""},
        {"a dollar and a backtick", "/opt/$x`y`/Vantle", "\"/opt/\\\\$x\\\\`y\\\\`/Vantle\""},
        {"a backslash", "/opt/a\\b/Vantle", "\"/opt/a\\\\\\\\b/Vantle\""},
        {"a percent sign", "/opt/100%/Vantle", "\"/opt/100%%/Vantle\""},
    };
    for (const Row& row : rows) EXPECT_EQ(execLine(LoginItem::entryText(row.path)), row.exec) << row.situation;
    EXPECT_THROW(LoginItem::entryText("/opt/a\nExec=/tmp/evil/Vantle"), LoginItemError);
}

}  // namespace
