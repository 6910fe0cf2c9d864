// The window-system values a child of the app may inherit: a session-bus address only of local
// "unix:" addresses, each a list of lower-case key=value pairs, and a file path with no "." or ".."
// component. The split into addresses, pairs and components is what these rows probe: empty
// pieces at either end or between separators, and one bad piece among good ones.

#include "VantlePlatform/Session/SessionEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

TEST(SessionEnvironment, TheBusAddressIsKeptOnlyWhenEveryAddressAndPairIsWellFormed) {
    const uid_t uid = 1000;
    struct Row {
        const char* address;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"unix:path=/run/user/1000/bus", true},
        {"unix:path=/run/user/1000/bus,guid=0f1e2d3c4b5a69788796a5b4c3d2e1f0", true},
        {"unix:path=/run/user/1000/bus;unix:abstract=/tmp/dbus-Xy12", true},
        {";unix:path=/run/user/1000/bus;", true},
        {"unix:path=/run/user/1000/a%2cb", true},
        {";", false},
        {";;", false},
        {"unix:", false},
        {"unix:path=/run/user/1000/bus,", false},
        {"unix:,path=/run/user/1000/bus", false},
        {"unix:path=/run/user/1000/bus,,guid=0f1e", false},
        {"unix:Path=/run/user/1000/bus", false},
        {"unix:=/run/user/1000/bus", false},
        {"unix:path=", false},
        {"unix:path", false},
        {"unix:path=/run/user/1000/a%2", false},
        {"unix:path=/run/user/1000/bus;tcp:host=10.0.0.1,port=1234", false},
        {"unix:path=/run/user/1000/bus;unix:", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const auto variables = SessionEnvironment::sessionVariables({std::string("DBUS_SESSION_BUS_ADDRESS=") + row.address}, uid);
        if (row.kept) {
            EXPECT_EQ(variables, (std::vector<std::pair<std::string, std::string>>{{"DBUS_SESSION_BUS_ADDRESS", row.address}}));
        } else {
            EXPECT_TRUE(variables.empty());
        }
    }
}

// The person's Qt sizes pass in the shape of their number or name; the variables that name a
// plugin, a style, a path or a desktop whose theme plugin Qt would load stay behind.
TEST(SessionEnvironment, TheSizeVariablesPassOnlyInTheirOwnShape) {
    struct Row {
        const char* entry;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"QT_SCALE_FACTOR=2", true},
        {"QT_SCALE_FACTOR=1.25", true},
        {"QT_SCALE_FACTOR=0.5", true},
        {"QT_SCALE_FACTOR=10", true},
        {"QT_SCALE_FACTOR=0", false},
        {"QT_SCALE_FACTOR=11", false},
        {"QT_SCALE_FACTOR=1.", false},
        {"QT_SCALE_FACTOR=.5", false},
        {"QT_SCALE_FACTOR=1.2345", false},
        {"QT_SCALE_FACTOR=2;x", false},
        {"QT_SCALE_FACTOR=", false},
        {"QT_SCREEN_SCALE_FACTORS=1;2", true},
        {"QT_SCREEN_SCALE_FACTORS=eDP-1=1.5;HDMI-A-1=1", true},
        {"QT_SCREEN_SCALE_FACTORS=eDP-1=", false},
        {"QT_SCREEN_SCALE_FACTORS==2", false},
        {"QT_SCREEN_SCALE_FACTORS=a/b=2", false},
        {"QT_SCREEN_SCALE_FACTORS=;", false},
        {"QT_ENABLE_HIGHDPI_SCALING=0", true},
        {"QT_ENABLE_HIGHDPI_SCALING=yes", false},
        {"QT_USE_PHYSICAL_DPI=1", true},
        {"QT_SCALE_FACTOR_ROUNDING_POLICY=PassThrough", true},
        {"QT_SCALE_FACTOR_ROUNDING_POLICY=passthrough", false},
        {"QT_FONT_DPI=144", true},
        {"QT_FONT_DPI=0144", false},
        {"QT_FONT_DPI=1001", false},
        {"QT_FONT_DPI=96dpi", false},
        {"QT_PLUGIN_PATH=/home/ada/plugins", false},
        {"QT_QPA_PLATFORMTHEME=gtk3", false},
        {"QT_STYLE_OVERRIDE=kvantum", false},
        {"QT_QPA_PLATFORM=xcb", false},
        {"XDG_CURRENT_DESKTOP=GNOME", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        const std::string entry = row.entry;
        const auto variables = SessionEnvironment::sessionVariables({entry}, 1000);
        if (row.kept) {
            const std::size_t equals = entry.find('=');
            EXPECT_EQ(variables, (std::vector<std::pair<std::string, std::string>>{{entry.substr(0, equals), entry.substr(equals + 1)}}));
        } else {
            EXPECT_TRUE(variables.empty());
        }
    }
}

TEST(SessionEnvironment, ASessionPathHasNoDotComponentAnywhere) {
    struct Row {
        const char* path;
        bool sound;
    };
    const std::vector<Row> rows = {
        {"/home/ada/.Xauthority", true},
        {"/", true},
        {"/home//ada/", true},
        {"/home/ada/..hidden", true},
        {"/.", false},
        {"/..", false},
        {"/home/ada/..", false},
        {"/home/../ada", false},
        {"/home/./ada", false},
        {"/home/ada/.", false},
        {"home/ada", false},
        {"", false},
        {"/home/ada\n/x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(SessionEnvironment::isSessionPath(row.path), row.sound);
    }
}

}  // namespace
}  // namespace vantle
