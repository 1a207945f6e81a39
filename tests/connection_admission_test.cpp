// Who comes in: the limit on clients, the deadline to log in, and a full
// server making room by closing the connections that have not logged in.
// A served world over real TCP.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/net.h"
#include "protocol/reason_codes.h"
#include "server/server_config.h"
#include "support/raw_client.h"
#include "support/served_world.h"
#include "support/test_avatar.h"

using wire::Message;
using wire::MessageType;

TEST(ConnectionAdmission, ConnectionsBeyondTheLimitAreRefused) {
    ServerConfig config;
    config.maxClients = 2;
    config.reservedPlaces = 0;
    config.exempt = {net::LOOPBACK};
    ServedWorld server(config);
    TestAvatar first, second, third;
    EXPECT_EQ(first.join(server.port(), "First"), SDK_OK);
    EXPECT_EQ(second.join(server.port(), "Second"), SDK_OK);
    EXPECT_EQ(third.join(server.port(), "Third"), SDK_RC_SERVER_FULL);
    first.connection().close();
    // The departure reaches the second avatar once the server has let go of
    // the first connection; then there is room again.
    second.waitFor([](const Message& m) { return m.type == MessageType::AvatarLeft; });
    EXPECT_EQ(third.join(server.port(), "Third"), SDK_OK);
}

TEST(ConnectionAdmission, ConnectionsThatDoNotLogInInTimeAreClosed) {
    ServerConfig config;
    config.loginTimeoutMs = 200;
    config.exempt = {net::LOOPBACK};
    ServedWorld server(config);
    TestAvatar early;
    ASSERT_EQ(early.join(server.port(), "Early"), SDK_OK);
    const std::string helloOnly = wire::frameOf(wire::hello());
    // A silent connection is told it took too long to greet; one that greeted
    // but did not log in, that it took too long to log in.
    EXPECT_EQ(answersOf(exchangeRaw(server.port(), "")),
              (std::vector<std::pair<MessageType, int>>{{MessageType::Hello, SDK_RC_TIMEOUT}}));
    EXPECT_EQ(answersOf(exchangeRaw(server.port(), helloOnly)),
              (std::vector<std::pair<MessageType, int>>{{MessageType::Hello, SDK_OK},
                                                        {MessageType::Login, SDK_RC_TIMEOUT}}));
    // A session that logged in has no deadline.
    EXPECT_EQ(early.moveTo(1, 2, 3), SDK_OK);
}

TEST(ConnectionAdmission, AFullServerMakesRoomByClosingConnectionsNotLoggedIn) {
    ServerConfig config;
    config.maxClients = 2;
    config.reservedPlaces = 0;
    config.exempt = {net::LOOPBACK};
    ServedWorld server(config);
    int silent[] = {connectRaw(server.port()), connectRaw(server.port())};
    // Each newcomer takes the place of one silent connection, which is told
    // the server is full; once every place is a session, newcomers are refused.
    TestAvatar first, second, third;
    EXPECT_EQ(first.join(server.port(), "First"), SDK_OK);
    EXPECT_EQ(second.join(server.port(), "Second"), SDK_OK);
    EXPECT_EQ(third.join(server.port(), "Third"), SDK_RC_SERVER_FULL);
    for (int fd : silent) {
        EXPECT_EQ(
            answersOf(readUntilClosed(fd)),
            (std::vector<std::pair<MessageType, int>>{{MessageType::Hello, SDK_RC_SERVER_FULL}}));
    }
    EXPECT_EQ(first.moveTo(1, 1, 1), SDK_OK);
    EXPECT_EQ(second.moveTo(2, 2, 2), SDK_OK);
}
