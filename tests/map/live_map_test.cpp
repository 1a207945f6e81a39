/*
 * Tests a map of observed avatars that writes server-sent-event frames to each stream opened on
 * it, read back with read() until it returns 0. A new stream first gets a hello, an arrived for
 * each avatar present, then a ready; later arrivals, moves, speech, departures and away changes
 * are appended to every open stream and call that stream's wake. A console message is paired with
 * a recently said line to name its speaker. Each stream is held to a byte bound; one that passes
 * it is emptied, flagged as overflowed and left alone.
 */
#include "server/map/live_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "server/map/map_events.h"

namespace {

// Reads in 4096-byte pieces until read returns 0, so the result is everything the stream has
// queued so far.
std::string drain(LiveMap& map, MapStream* stream) {
    std::string out;
    char bytes[4096];
    std::size_t n;
    while ((n = map.read(stream, bytes, sizeof bytes)) > 0) {
        out.append(bytes, n);
    }
    return out;
}

// The exact bytes a stream should carry for these events, each wrapped by sseFrame in order.
std::string frames(const std::vector<std::string>& events) {
    std::string out;
    for (const std::string& event : events) {
        out += sseFrame(event);
    }
    return out;
}

// The first value is the session that later calls name them by: 1, 2 and 3.
const ObservedAvatar BOT{1, 1, true, "[Tintbeacon]", "welcome", 0, 0, 0};
const ObservedAvatar ANN{2, 7, false, "Ann", "welcome", 100, 0, 100};
const ObservedAvatar BOB{3, 0, false, "Bob", "welcome", 60000, 0, 60000};

}  // namespace

// Bob has left, so he has no arrived event; Ann appears at her moved place and the bot carries its
// away flag, all before ready.
TEST(LiveMap, ANewStreamStartsWithTheWorldAsItIs) {
    LiveMap map({"welcome"}, 20000, 1 << 20);
    map.arrived(BOT);
    map.arrived(ANN);
    map.arrived(BOB);
    map.moved(2, 5, 6, 7);
    map.left(3);
    map.away(1, true);  // the bot's connection was lost; the world keeps its session
    MapStream* stream = map.open();
    ObservedAvatar movedAnn = ANN;
    movedAnn.x = 5;
    movedAnn.y = 6;
    movedAnn.z = 7;
    ObservedAvatar awayBot = BOT;
    awayBot.away = true;
    EXPECT_EQ(drain(map, stream), frames({helloEvent({"welcome"}, 20000), arrivedEvent(awayBot),
                                          arrivedEvent(movedAnn), readyEvent()}));
    EXPECT_NE(arrivedEvent(awayBot).find("\"away\":true"), std::string::npos);
    // Once the snapshot is read, a change comes as its own event, not as a new arrived.
    map.away(1, false);
    EXPECT_EQ(drain(map, stream), frames({awayEvent(1, false)}));
}

// Four calls change the map and four wake the first stream; the move of unknown session 99 and the
// second departure of session 2 publish nothing and wake nothing.
TEST(LiveMap, ChangesArePublishedToEveryStreamAndWakeIt) {
    LiveMap map({"welcome"}, 20000, 1 << 20);
    MapStream* first = map.open();
    MapStream* second = map.open();
    // Drained first, so only the changes below are compared.
    drain(map, first);
    drain(map, second);
    int wakes = 0;
    first->wake = [&wakes] { ++wakes; };
    map.arrived(ANN);
    map.moved(2, 1, 2, 3);
    map.moved(99, 1, 2, 3);  // nobody by that session: nothing
    map.said(2, "hi");
    map.left(2);
    map.left(2);  // already gone: nothing
    const std::string expected =
        frames({arrivedEvent(ANN), movedEvent(2, 1, 2, 3), saidEvent(2, "hi"), leftEvent(2)});
    EXPECT_EQ(drain(map, first), expected);
    EXPECT_EQ(drain(map, second), expected);
    EXPECT_EQ(wakes, 4);
    map.close(first);
    map.close(second);
    EXPECT_EQ(map.streamCount(), 0u);
}

// Ann and then Bob said "same words", so the speaker must match both the name before the tab and
// the line: "Bob:\tsame words" gives 3 and "Ann:\tsame words" gives 2, while anything unmatched
// gives 0.
TEST(LiveMap, AConsoleMessageNamesTheLatestSpeakerOfItsLine) {
    LiveMap map({"welcome"}, 20000, 1 << 20);
    map.arrived(BOT);
    map.arrived(ANN);
    map.arrived(BOB);
    MapStream* stream = map.open();
    map.said(2, "same words");
    map.said(3, "same words");
    map.said(2, "other");
    drain(map, stream);
    struct Case {
        std::string text;
        int speaker;
    };
    const std::vector<Case> cases = {
        {"Bob:\tsame words", 3}, {"Ann:\tsame words", 2},
        {"Ann:\tother", 2},      {"Bob:\tother", 0},  // Bob never said it
        {"Ann: other", 0},                            // not the relayed form
        {"Help text", 0},                             // the bot's own words
    };
    for (const Case& c : cases) {
        // Every case sends the same other arguments, so only the speaker field should differ from
        // case to case.
        map.consoleSent(1, 10, 20, 30, c.text, {3});
        EXPECT_EQ(drain(map, stream), sseFrame(consoleEvent(1, c.speaker, 10, 20, 30, c.text, {3})))
            << c.text;
    }
}

// The lines said are first, again, RECENT_SAID_LINES - 1 numbered lines and again once more; the
// last RECENT_SAID_LINES of them leave out "first", so it pairs with 0, while "again" still pairs
// with Ann (2).
TEST(LiveMap, OnlyTheLastSaidLinesArePaired) {
    LiveMap map({"welcome"}, 20000, 1 << 20);
    map.arrived(ANN);
    map.said(2, "first");
    map.said(2, "again");
    for (std::size_t i = 0; i + 1 < RECENT_SAID_LINES; ++i) {
        map.said(2, "line " + std::to_string(i));
    }
    map.said(2, "again");  // said anew: remembered though its first saying is forgotten
    MapStream* stream = map.open();
    drain(map, stream);
    map.consoleSent(1, 0, 0, 0, "Ann:\tfirst", {3});
    map.consoleSent(1, 0, 0, 0, "Ann:\tagain", {3});
    EXPECT_EQ(drain(map, stream), frames({consoleEvent(1, 0, 0, 0, 0, "Ann:\tfirst", {3}),
                                          consoleEvent(1, 2, 0, 0, 0, "Ann:\tagain", {3})}));
}

// With a 256-byte bound, the stream that is never read overflows within the twenty lines; the one
// drained after each change receives all of them.
TEST(LiveMap, AStreamPastItsBoundGetsNothingMoreAndOthersCarryOn) {
    LiveMap map({"welcome"}, 20000, 256);
    MapStream* stuck = map.open();
    MapStream* reading = map.open();
    int stuckWakes = 0;
    stuck->wake = [&stuckWakes] { ++stuckWakes; };
    map.arrived(ANN);
    std::string received = drain(map, reading);
    for (int i = 0; i < 20; ++i) {
        map.said(2, "a line of some length, " + std::to_string(i));
        received += drain(map, reading);
    }
    // Overflow discards what was queued rather than keeping a partial stream.
    EXPECT_TRUE(stuck->buffer.overflowed());
    EXPECT_EQ(stuck->buffer.size(), 0u);
    const int wakesAtOverflow = stuckWakes;
    map.said(2, "later");
    EXPECT_EQ(stuckWakes, wakesAtOverflow);  // told once, then left alone
    EXPECT_FALSE(reading->buffer.overflowed());
    EXPECT_NE(received.find("a line of some length, 19"), std::string::npos);
}

namespace {

// What a page knows after reading the events: each avatar's place and world.
std::map<int, std::string> replay(const std::string& events, bool& ready) {
    std::map<int, std::string> known;
    std::size_t at = 0;
    // Each frame's JSON runs from just after the six-character "data: " to the blank line that
    // ends the frame.
    while ((at = events.find("data: ", at)) != std::string::npos) {
        const std::size_t end = events.find("\n\n", at);
        const std::string json = events.substr(at + 6, end - at - 6);
        at = end;
        auto field = [&json](const std::string& name) {
            // Skips the name plus three characters (two quotes and the colon); the value runs to
            // the next comma or brace, so string values keep their quotes, as the expected world
            // values at the arrive helper do.
            const std::size_t start = json.find("\"" + name + "\":") + name.size() + 3;
            return json.substr(start, json.find_first_of(",}", start) - start);
        };
        if (json.find("\"type\":\"ready\"") != std::string::npos) {
            ready = true;
        } else if (json.find("\"type\":\"arrived\"") != std::string::npos ||
                   json.find("\"type\":\"moved\"") != std::string::npos) {
            std::string& place = known[std::stoi(field("session"))];
            // A moved event that names no world keeps the world already recorded, the part of the
            // place before the space.
            const std::string world = json.find("\"world\"") != std::string::npos
                                          ? field("world")
                                          : place.substr(0, place.find(' '));
            place = world + " " + field("x") + "," + field("z");
        } else if (json.find("\"type\":\"left\"") != std::string::npos) {
            known.erase(std::stoi(field("session")));
        }
    }
    return known;
}

}  // namespace

// The page reads at most 1000 bytes a step and the world changes after each read. It must end up
// knowing exactly the true world, never overflow, and receive more than four times the bound in
// all.
TEST(LiveMap, AWorldLargerThanTheBoundReachesAPageThatReadsWhileItChanges) {
    // 600 avatars with names that escape to six bytes a character: about
    // 300 KiB of first events against a 64 KiB bound. While the page reads
    // them in small pieces, the world changes around where it has got to.
    const std::size_t bound = 64 * 1024;
    LiveMap map({"welcome", "other"}, 20000, bound);
    std::map<int, std::string> world;  // what the page should end up knowing
    auto arrive = [&](int session, const std::string& in, int x) {
        map.arrived({session, 0, false, std::string(64, '<'), in, x, 0, x});
        world[session] = "\"" + in + "\" " + std::to_string(x) + "," + std::to_string(x);
    };
    for (int session = 1; session <= 600; ++session) {
        arrive(session, "welcome", session);
    }
    MapStream* stream = map.open();
    std::string received;
    std::size_t mostWaiting = 0;
    int step = 0;
    auto readSome = [&] {
        char bytes[1000];
        // read's count says how much to append; 0 appends nothing.
        received.append(bytes, map.read(stream, bytes, sizeof bytes));
        mostWaiting = std::max(mostWaiting, stream->buffer.size());
        ++step;
    };
    // Stops once ready has arrived, or after 100000 steps so a stalled snapshot cannot loop
    // forever.
    while (received.find("\"type\":\"ready\"") == std::string::npos && step < 100000) {
        readSome();
        // Each step something changes: avatars told and not yet told move,
        // leave, come back in another world, and newcomers arrive.
        const int told = stream->toldThrough;
        // Steps through all 600 first sessions by 37: step 1 picks 38 and step 2 picks 75.
        const int someone = 1 + (step * 37) % 600;
        // Steps cycle through a move, a departure, a return in "other", a newcomer and a line of
        // speech.
        switch (step % 5) {
            case 0:
                map.moved(someone, step, 0, -step);
                // A move of someone who has already left changes nothing the page should know.
                if (auto found = world.find(someone); found != world.end()) {
                    found->second = found->second.substr(0, found->second.find(' ')) + " " +
                                    std::to_string(step) + "," + std::to_string(-step);
                }
                break;
            case 1:
                map.left(someone);
                world.erase(someone);
                break;
            case 2:
                // Leaves first so the return is a fresh arrival in the other world at x = -step.
                map.left(someone);
                arrive(someone, "other", -step);
                break;
            case 3:
                // step is at least 3 here, so newcomers take sessions from 603 up and never
                // collide with the first 600.
                arrive(600 + step, "welcome", step);
                break;
            default:
                map.said(told > 0 ? told : 1, "a line");
        }
    }
    bool ready = false;
    // Whatever is still queued after ready completes the page's picture.
    const std::map<int, std::string> known = replay(received + drain(map, stream), ready);
    EXPECT_TRUE(ready);
    EXPECT_FALSE(stream->buffer.overflowed());
    EXPECT_EQ(known, world);
    // More than four bounds passed through the stream, so the snapshot was fed in pieces rather
    // than queued whole.
    EXPECT_GT(received.size(), 4 * bound);
    // The first events never took more than their share of the backlog.
    EXPECT_LE(mostWaiting, MAP_FIRST_EVENTS_BYTES + 4096);
}
