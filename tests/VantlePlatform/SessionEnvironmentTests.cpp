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
