// The map holds up against clients that would take it from every viewer:
// many connections from one address, requests sent in part, a world whose
// first events pass the stream bound, and a process out of descriptors; and
// its log stays short meanwhile.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "map/map_client.h"
#include "server/map/map_server.h"

namespace {

class MapLimitsTest : public MapServerFixture {};

constexpr std::uint32_t loopback(std::uint32_t last) {
    return 0x7f000000u | last;
}

const std::string STREAM_REQUEST = "GET /events HTTP/1.1\r\nHost: a\r\n\r\n";

int closedOf(std::vector<std::unique_ptr<RawClient>>& clients) {
    int closed = 0;
    for (auto& client : clients) {
        client->read();
        closed += client->closed() ? 1 : 0;
    }
    return closed;
}

}  // namespace

TEST_F(MapLimitsTest, OneAddressOrAFewCannotTakeEveryPlace) {
    start({.perAddress = 3, .total = 6, .idleTimeoutS = 60, .heartbeatMs = 3600 * 1000});
    CapturedLog log;
    // Thirty idle connections from one address: three are let in, the rest
    // closed at once.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 30; ++i) {
        crowd.push_back(std::make_unique<RawClient>(server_->port(), 0, loopback(5)));
    }
    ASSERT_TRUE(runUntil(*server_, [&] { return closedOf(crowd) == 27; }));
    runUntil(
        *server_, [] { return false; }, 200);
    EXPECT_EQ(closedOf(crowd), 27);
    // A viewer elsewhere loads the page and opens its stream meanwhile.
    EXPECT_TRUE(loadsPage(loopback(2)));
    auto viewer = std::make_unique<RawClient>(server_->port(), 0, loopback(2));
    viewer->send(STREAM_REQUEST);
    ASSERT_TRUE(streamIsReady(*viewer));
    // Two streams from another address take the last places: 3 + 1 + 2 of
    // 6. A newcomer still loads the page: an idle connection gives way to
    // it, though its address had no more than its places.
    std::vector<std::unique_ptr<RawClient>> streams;
    const auto openStream = [&](std::uint32_t from) {
        streams.push_back(std::make_unique<RawClient>(server_->port(), 0, from));
        streams.back()->send(STREAM_REQUEST);
        return streamIsReady(*streams.back());
    };
    ASSERT_TRUE(openStream(loopback(6)) && openStream(loopback(6)));
    EXPECT_TRUE(loadsPage(loopback(8)));
    EXPECT_TRUE(runUntil(*server_, [&] { return closedOf(crowd) == 28; }));
    // Three more streams: one takes the place the page left, the two idle
    // connections left give way to the others.
    ASSERT_TRUE(openStream(loopback(7)) && openStream(loopback(7)) && openStream(loopback(7)));
    EXPECT_TRUE(runUntil(*server_, [&] { return closedOf(crowd) == 30; }));
    // Streams that keep up hold every place: none gives way, the newcomer
    // is refused.
    EXPECT_FALSE(loadsPage(loopback(8)));
    EXPECT_EQ(server_->connections(), 6u);
    // The viewer closes its page: its place is free at once, not at the next
    // heartbeat (an hour away), though its stream was idle.
    viewer.reset();
    EXPECT_TRUE(runUntil(
        *server_, [&] { return loadsPage(loopback(8)); }, 3000));
    EXPECT_EQ(closedOf(streams), 0);
    // 28 refusals or more and 3 that gave way: one line of each kind as it
    // came, the rest counted for the period's end.
    EXPECT_EQ(log.lines(), 2) << log.text();
    EXPECT_NE(log.text().find("map connection from 127.0.0.5:"), std::string::npos);
    EXPECT_NE(log.text().find("gave way to a newcomer: no whole request in"), std::string::npos);
}

TEST_F(MapLimitsTest, ConnectionsFromManyAddressesThatSayNothingGiveWayToAViewer) {
    // Six addresses against 16 places, at most 4 each: only the total holds
    // them. Every third connection sends part of a request.
    start({.perAddress = 4, .total = 16, .idleTimeoutS = 60, .heartbeatMs = 3600 * 1000});
    CapturedLog log;
    std::vector<std::unique_ptr<RawClient>> crowd;
    // 48 connections, each once the one before was let in: past the places
    // free, one of the crowd gives way to each.
    const auto attack = [&](int free) {
        const int closedBefore = closedOf(crowd);
        for (int i = 0; i < 48; ++i) {
            const auto from = loopback(0x100 + static_cast<std::uint32_t>(i % 6));
            crowd.push_back(std::make_unique<RawClient>(server_->port(), 0, from));
            if (i % 3 == 0) {
                crowd.back()->send("GET / HTTP/1.1\r\nHost: a");
            }
            const int gaveWay = std::max(0, i + 1 - free);
            ASSERT_TRUE(runUntil(*server_, [&] {
                return closedOf(crowd) == closedBefore + gaveWay &&
                       server_->connections() == static_cast<unsigned>(16 - free + i + 1 - gaveWay);
            })) << i;
        }
    };
    attack(16);
    // A viewer's page connects and is slow to send its request: a whole
    // wave comes meanwhile, more than the places, and the crowd gives way
    // to it, since each of their addresses keeps more waiting.
    auto page = std::make_unique<RawClient>(server_->port(), 0, loopback(2));
    ASSERT_TRUE(runUntil(*server_, [&] { return closedOf(crowd) == 33; }));
    attack(0);
    page->send("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    runUntil(*server_, [&] { return !page->read(); });
    EXPECT_EQ(page->received().rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(page->received().find("</html>"), std::string::npos);
    // Its stream keeps its place through another wave, and has its news.
    auto stream = std::make_unique<RawClient>(server_->port(), 0, loopback(2));
    stream->send(STREAM_REQUEST);
    ASSERT_TRUE(streamIsReady(*stream));
    attack(0);
    server_->observer().arrived({2, 7, false, "Ann", "welcome", 1, 2, 3});
    EXPECT_TRUE(runUntil(*server_, [&] {
        stream->read();
        return stream->closed() || stream->received().find("\"Ann\"") != std::string::npos;
    }));
    EXPECT_FALSE(stream->closed());
    // Every place is given back as its connection closes.
    crowd.clear();
    stream.reset();
    EXPECT_TRUE(runUntil(*server_, [&] { return server_->connections() == 0; }));
    // 129 gave way: one line as it came, the rest counted for the period's
    // end (besides, the library's complaint about requests cut short).
    const std::string text = log.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              1 + (text.find("map: ") != std::string::npos))
        << text;
    EXPECT_NE(text.find("gave way to a newcomer"), std::string::npos);
}

TEST_F(MapLimitsTest, HalfSentRequestsAndUnreadStreamsCloseSoonAndIdleStreamsStay) {
    // The heartbeat comes far less often than the timeout: an idle stream
    // waits out of the library's loop, where it does not time out.
    start({.idleTimeoutS = 1, .heartbeatMs = 2500});
    server_->observer().arrived({2, 7, false, "Ann", "welcome", 1, 2, 3});
    RawClient half(server_->port());
    half.send("GET / HTTP/1.1\r\nHost: a");
    RawClient page(server_->port());
    RawClient stuck(server_->port(), 4096);
    page.send(STREAM_REQUEST);
    stuck.send(STREAM_REQUEST);
    ASSERT_TRUE(streamIsReady(page));
    ASSERT_TRUE(runUntil(*server_, [&] { return server_->map().streamCount() == 2; }));
    CapturedLog log;
    // Enough to fill the stuck page's socket, far less than the stream bound.
    for (int i = 0; i < 400; ++i) {
        server_->observer().said(2, std::string(400, 'w'));
        runUntil(
            *server_, [&] { return !page.read(); }, 1);
    }
    EXPECT_TRUE(runUntil(
        *server_, [&] { return !half.read(); }, 5000));
    EXPECT_TRUE(runUntil(
        *server_, [&] { return server_->map().streamCount() == 1; }, 5000));
    runUntil(
        *server_, [&] { return !page.read(); }, 3500);
    EXPECT_FALSE(page.closed());
    EXPECT_NE(page.received().find(":\n\n"), std::string::npos);  // the heartbeat
    EXPECT_EQ(log.lines(), 1) << log.text();
    EXPECT_NE(log.text().find("map page does not read its stream: dropped"), std::string::npos);
}

TEST_F(MapLimitsTest, AStreamNotReadGivesWayAndOneThatReadsKeepsItsPlace) {
    // Two places, both streams; none times out meanwhile.
    start({.total = 2, .idleTimeoutS = 60, .heartbeatMs = 3600 * 1000, .slowStreamMs = 0});
    server_->observer().arrived({2, 7, false, "Ann", "welcome", 1, 2, 3});
    RawClient page(server_->port(), 0, loopback(2));
    RawClient stuck(server_->port(), 4096, loopback(3));
    page.send(STREAM_REQUEST);
    stuck.send(STREAM_REQUEST);
    ASSERT_TRUE(streamIsReady(page));
    ASSERT_TRUE(runUntil(*server_, [&] { return server_->map().streamCount() == 2; }));
    // Enough to fill the stuck page's socket, far less than the stream bound;
    // the page reads all of it.
    for (int i = 0; i < 400; ++i) {
        server_->observer().said(2, std::string(400, 'w'));
    }
    server_->observer().said(2, "the last");
    ASSERT_TRUE(runUntil(*server_, [&] {
        page.read();
        return page.received().find("the last") != std::string::npos;
    }));
    // A newcomer loads the page: the stream that is not read gave way to it.
    EXPECT_TRUE(loadsPage(loopback(4)));
    EXPECT_TRUE(runUntil(*server_, [&] { return server_->map().streamCount() == 1; }));
    EXPECT_TRUE(runUntil(*server_, [&] { return !stuck.read(); }));
    // Two streams that keep up hold the places: the newcomer is refused.
    RawClient second(server_->port(), 0, loopback(5));
    second.send(STREAM_REQUEST);
    ASSERT_TRUE(streamIsReady(second));
    EXPECT_FALSE(loadsPage(loopback(4)));
    EXPECT_TRUE(page.read() && second.read());
}

TEST_F(MapLimitsTest, AWorldWhoseFirstEventsPassTheBoundStillReachesAPage) {
    // 2200 names of 64 '<' each, escaped to six bytes a character: about
    // 1.1 MB of arrivals against the 1 MiB bound of a page's backlog.
    for (int session = 1; session <= 2200; ++session) {
        server_->observer().arrived({session, 0, false, std::string(64, '<'), "welcome", 0, 0, 0});
    }
    RawClient page(server_->port());
    page.send(STREAM_REQUEST);
    ASSERT_TRUE(streamIsReady(page));
    std::size_t arrivals = 0;
    for (std::size_t at = 0; (at = page.received().find("\"arrived\"", at)) != std::string::npos;
         ++at) {
        ++arrivals;
    }
    EXPECT_EQ(arrivals, 2200u);
    EXPECT_GT(page.received().size(), MAP_STREAM_BOUND);
}

TEST_F(MapLimitsTest, OutOfDescriptorsTheLoopRestsAndTheLogHasOneLine) {
    // The clients' sockets and the log's file are made first: once every
    // descriptor is taken, none can be.
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(std::make_unique<RawClient>());
    }
    int readyTurns = 0;
    int restingTurns = 0;
    bool allShed = false;
    std::string logged;
    {
        CapturedLog log;
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        low.rlim_cur = 256;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
            taken.push_back(fd);
        }
        for (auto& client : waiting) {
            client->connect(server_->port());
        }
        // Each is taken with the spare descriptor and closed unanswered...
        allShed = runUntil(
            *server_, [&] { return closedOf(waiting) == 5; }, 3000, &readyTurns);
        // ...and then the loop rests: nothing left is ready.
        runUntil(
            *server_, [] { return false; }, 1000, &restingTurns);
        for (int fd : taken) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        logged = log.text();
    }
    EXPECT_TRUE(allShed);
    EXPECT_LE(readyTurns, 5);
    EXPECT_EQ(restingTurns, 0);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("out of file descriptors"), std::string::npos);
    // With descriptors to spare again, the map serves as before.
    EXPECT_TRUE(loadsPage(loopback(1)));
}
