// The world's citizens replaced while it runs, as SIGHUP does with the file.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/net.h"
#include "protocol/monotonic_clock.h"
#include "sdk/reason_codes.h"
#include "server/world_server.h"
#include "support/test_avatar.h"

namespace {

TEST(WorldCitizens, ANewTableServesTheNextLoginsAndSessionsStay) {
    ServerConfig config;
    config.port = 0;
    config.citizens = {{7, "old"}, {8, "eight"}};
    config.bots = {7};
    config.exempt = {net::LOOPBACK};
    WorldServer server(config);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const int port = server.port();
    // As the world's main does: the table is replaced between two turns of
    // the loop, which the test wakes.
    std::atomic<bool> replace{false};
    std::atomic<bool> replaced{false};
    std::thread loop([&] {
        server.run([&] {
            if (replace.exchange(false)) {
                server.replaceCitizens({{7, "new"}, {9, "nine"}}, {9});
                replaced = true;
            }
        });
    });

    TestAvatar before;
    ASSERT_EQ(before.join(port, "Before", 7, "old", "welcome", true), SDK_OK);
    replace = true;
    server.wake();
    const long long deadline = nowMs() + TestAvatar::DEADLINE_MS;
    while (!replaced && nowMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(replaced);

    struct Case {
        const char* name;
        int citizen;
        const char* password;
        bool bot;
        int code;
    } cases[] = {
        {"OldPassword", 7, "old", false, SDK_RC_BAD_CREDENTIALS},
        {"Removed", 8, "eight", false, SDK_RC_BAD_CREDENTIALS},
        {"NoLongerBot", 7, "new", true, SDK_RC_NOT_ALLOWED},
        {"NowBot", 9, "nine", true, SDK_OK},
        {"NewPassword", 7, "new", false, SDK_OK},
    };
    std::vector<TestAvatar> avatars(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(avatars[i].join(port, c.name, c.citizen, c.password, "welcome", c.bot), c.code)
            << c.name;
    }
    // The bot logged in with the old password is still there and hears the
    // last newcomer arrive.
    const wire::Message arrived = before.waitFor([](const wire::Message& m) {
        return m.type == wire::MessageType::AvatarArrived && m.name == "NewPassword";
    });
    EXPECT_EQ(arrived.name, "NewPassword");

    server.stop();
    loop.join();
}

}  // namespace
