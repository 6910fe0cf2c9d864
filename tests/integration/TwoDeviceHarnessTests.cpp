// The two-device harness itself: two users, each seeded with the same group of two parties from
// their own device keys, each registry that user's own private file, and the real app started as
// each user under an X server of its own.

#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace vantle {
namespace {

using TwoDevices = testing::TwoDeviceTest;

TEST_F(TwoDevices, SeedGivesEachUserTheSameGroupInItsOwnPrivateRegistryAndTheAppStartsAsEach) {
    const SecretGroup group = seedOneGroupOfTwoParties();
    ASSERT_TRUE(a().keyId().starts_with("devkey_"));
    ASSERT_TRUE(b().keyId().starts_with("devkey_"));
    EXPECT_NE(a().keyId(), b().keyId());
    for (testing::Device* device : {&a(), &b()}) {
        const auto groups = readRegistry(*device);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups.front(), group);
        for (const Party& party : groups.front().parties) EXPECT_FALSE(party.devices.front().publicKey) << party.displayName;
        struct stat info {};
        ASSERT_EQ(::stat((device->registryFolder() / "groups.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, device->user().uid());
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // The user's own lane reads the seeded group.
        const testing::DeviceRun listed = run(*device, app, {"--group-list"});
        EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
        EXPECT_NE(listed.out.find(group.id), std::string::npos) << listed.out;
        // Neither user can read the other's home.
        testing::Device& other = device == &a() ? b() : a();
        EXPECT_NE(run(*device, "/bin/ls", {other.home().string()}).status, 0);
    }
    startApp(a());
    startApp(b());
    for (testing::Device* device : {&a(), &b()}) {
        ASSERT_TRUE(device->app()->isRunning());
        // setpriv and env exec'd into the app: the process is the app, as the user.
        std::ifstream status("/proc/" + std::to_string(device->app()->pid()) + "/status");
        std::string line, uids;
        while (std::getline(status, line))
            if (line.starts_with("Uid:")) uids = line;
        const std::string uid = std::to_string(device->user().uid());
        EXPECT_EQ(uids, "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    }
}

}  // namespace
}  // namespace vantle
