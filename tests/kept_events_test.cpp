// The events kept for a session's client: their numbers, and what is
// acknowledged and replayed.

#include "server/kept_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/messages.h"

using wire::MessageType;

TEST(KeptEvents, KeptEventsCountAcrossTheWrapOfTheirNumbers) {
    // Numbers near 2^32 behave as any: a session may outlive them.
    KeptEvents events(0xFFFFFFFEu);
    std::string frames;
    for (const char* text : {"a", "b", "c", "d"}) {
        wire::encodeFrame(wire::chat(0, "N", text), frames);
        wire::encodeFrame(wire::ofType(MessageType::Pong), frames);  // the connection's, not kept
    }
    EXPECT_EQ(events.keep(frames), 4u);
    EXPECT_EQ(events.sent(), 2u);
    EXPECT_EQ(events.chatNumbers(), (std::vector<std::uint32_t>{0xFFFFFFFFu, 0, 1, 2}));
    EXPECT_FALSE(events.acknowledge(3u)) << "more than it was sent";
    EXPECT_FALSE(events.after(0xFFFFFFFDu)) << "fewer than it acknowledged";
    ASSERT_TRUE(events.acknowledge(0u));  // a, b
    const auto rest = events.after(0u);
    ASSERT_TRUE(rest);
    wire::FrameReader reader;
    reader.append(rest->data(), rest->size());
    std::vector<std::string> texts;
    for (std::string body; reader.next(body) == wire::FrameReader::Status::Frame;) {
        texts.push_back(wire::decodeBody(body)->text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"c", "d"}));
    EXPECT_FALSE(events.acknowledge(0xFFFFFFFFu)) << "going back";
    EXPECT_TRUE(events.acknowledge(2u));
    EXPECT_EQ(events.size(), 0u);
}
