// Which of the map's connections gives way to a newcomer when every place is
// taken: each connection here is one end of a socket pair, so that the one
// chosen is seen as the other end meeting the end of the stream.

#include "server/map/map_places.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr long long NOW = 100000;

enum class Doing { Connected, KeptOpen, Answering, Stream };

struct Row {
    const char* name;
    std::uint32_t address;
    Doing doing;
    long long sinceMs;  // connected, answered, or the stream last took bytes
    bool caughtUp;
    std::string backlog;
};

struct Connection {
    int ends[2] = {-1, -1};
    MapStreamState state;
    StreamBuffer backlog{1 << 20};
    ~Connection() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    bool shutDown() const {
        char byte;
        return ::recv(ends[1], &byte, 1, MSG_DONTWAIT) == 0;
    }
};

constexpr std::uint32_t A = 0x7f000101, B = 0x7f000102, C = 0x7f000103, VIEWER = 0x7f000002,
                        D = 0x7f000104, E = 0x7f000105, F = 0x7f000106;

}  // namespace

TEST(MapPlacesTest, TheConnectionThatHoldsItsPlaceForNothingGivesWayFirst) {
    // In the order they give way; the last three never do. Of those waiting
    // for a request, the address with the most waiting goes first, and the
    // oldest of it: A has three, B two, C and the viewer one each (the
    // viewer's stream and page being answered hold places, but do not wait).
    const std::vector<Row> rows = {
        {"A's oldest, idle", A, Doing::Connected, 5000, false, ""},
        {"B's oldest, idle", B, Doing::Connected, 2000, false, ""},
        {"A's next, sent part of a request", A, Doing::Connected, 6000, false, ""},
        {"C's only, idle since long ago", C, Doing::Connected, 1000, false, ""},
        {"the viewer's, kept open after its answer", VIEWER, Doing::KeptOpen, 3000, false, ""},
        {"A's last, idle", A, Doing::Connected, 7000, false, ""},
        {"B's last, sent part of a request", B, Doing::Connected, 8000, false, ""},
        {"stream not read since long ago", D, Doing::Stream, 4000, false, "x"},
        {"stream not read, the larger backlog", D, Doing::Stream, 5000, false,
         std::string(900, 'x')},
        {"stream not read, the smaller backlog", E, Doing::Stream, 5000, false,
         std::string(90, 'x')},
        {"stream that read 300 ms ago", F, Doing::Stream, NOW - 300, false, std::string(5000, 'x')},
        {"the viewer's stream, caught up long ago", VIEWER, Doing::Stream, 0, true, ""},
        {"the viewer's page, being answered", VIEWER, Doing::Answering, 0, false, ""},
    };
    const std::size_t givers = 10;
    std::vector<std::string> logged;
    LogThrottle log([&](const std::string& line) { logged.push_back(line); }, 10000, 1);
    MapPlaces places(1000, log);
    std::vector<Connection> connections(rows.size());
    // Opened in an order other than the rows', since the choice must follow
    // the addresses and times, not the order of opening.
    for (const std::size_t n : {12u, 5u, 1u, 7u, 2u, 10u, 0u, 8u, 3u, 11u, 6u, 4u, 9u}) {
        const Row& row = rows[n];
        Connection& connection = connections[n];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, connection.ends), 0);
        const void* key = &connection;
        const bool connected = row.doing == Doing::Connected;
        places.opened(key, row.address, 4000 + static_cast<int>(n), connection.ends[0],
                      connected ? row.sinceMs : 0);
        if (row.doing == Doing::KeptOpen) {
            places.answering(key);
            places.answered(key, row.sinceMs);
        } else if (row.doing == Doing::Answering) {
            places.answering(key);
        } else if (row.doing == Doing::Stream) {
            connection.backlog.append(row.backlog);
            connection.state = {&connection.backlog, row.caughtUp, row.sinceMs};
            places.answering(key);
            places.streaming(key, &connection.state);
        }
    }

    for (std::size_t expected = 0; expected < givers; ++expected) {
        ASSERT_TRUE(places.giveWay(NOW)) << rows[expected].name;
        for (std::size_t n = 0; n < rows.size(); ++n) {
            EXPECT_EQ(connections[n].shutDown(), n <= expected)
                << "after " << rows[expected].name << ": " << rows[n].name;
        }
    }
    EXPECT_FALSE(places.giveWay(NOW));
    // Closed, each tells its address and whether it gave way; once only.
    std::uint32_t address = 0;
    bool gaveWay = false;
    ASSERT_TRUE(places.closed(&connections[0], address, gaveWay));
    EXPECT_EQ(address, A);
    EXPECT_TRUE(gaveWay);
    EXPECT_FALSE(places.closed(&connections[0], address, gaveWay));
    ASSERT_TRUE(places.closed(&connections[12], address, gaveWay));
    EXPECT_FALSE(gaveWay);
    EXPECT_EQ(places.size(), rows.size() - 2);
    // Ten gave way: one line, the rest counted for the period's end.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("map connection from 127.0.1.1:4000 gave way to a newcomer: "
                             "no whole request in 95000 ms"),
              std::string::npos)
        << logged[0];
}

TEST(MapPlacesTest, AConnectionWhoseStreamEndedWaitsFromItsAnswersEnd) {
    LogThrottle log([](const std::string&) {}, 10000, 1);
    MapPlaces places(1000, log);
    Connection kept;
    Connection other;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, kept.ends), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, other.ends), 0);
    places.opened(&kept, 1, 1, kept.ends[0], 0);
    places.opened(&other, 2, 2, other.ends[0], 500);
    {
        // A slow stream, whose state is gone once it ended: it is not
        // looked at after.
        StreamBuffer backlog(1024);
        backlog.append("x");
        MapStreamState state{&backlog, false, 0};
        places.answering(&kept);
        places.streaming(&kept, &state);
        places.streamEnded(&kept, &state);
    }
    // Still being answered: the other gives way, and then none.
    EXPECT_TRUE(places.giveWay(NOW));
    EXPECT_TRUE(other.shutDown());
    EXPECT_FALSE(places.giveWay(NOW));
    // Kept open after its answer, it waits from then: the next to give way.
    places.answered(&kept, 900);
    EXPECT_TRUE(places.giveWay(NOW));
    EXPECT_TRUE(kept.shutDown());
    EXPECT_FALSE(places.giveWay(NOW));
    EXPECT_TRUE(places.firstDrop(&kept));
    EXPECT_FALSE(places.firstDrop(&kept));
}
