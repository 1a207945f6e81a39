// Cutting frames in place and viewing the messages a crowd member reads.

#include "avatar/frame_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/messages.h"

namespace {

using wire::Message;
using wire::MessageType;

// The frame less its header: the body a scanner should hand to its observer.
std::string bodyOf(const Message& message) {
    return wire::frameOf(message).substr(wire::FRAME_HEADER_BYTES);
}

// The same four frames are fed in every chunk size from 1 byte to the whole stream; every split
// must give the same bodies and leave nothing buffered. The 600-byte console message spans many
// chunks at small sizes.
TEST(FrameScanner, CutsTheSameBodiesHoweverTheStreamIsSplit) {
    const std::vector<Message> messages = {wire::avatarArrived(7, 0, "Crowd7", 0, 0, 0),
                                           wire::consoleMessage(1, 0, 0, std::string(600, 'x')),
                                           wire::chat(42, "Speaker", "hi", 1),
                                           wire::consoleMessage(1, 0, 0, "Speaker:\tline 1")};
    std::string stream;
    std::vector<std::string> expected;
    for (const Message& m : messages) {
        stream += wire::frameOf(m);
        expected.push_back(bodyOf(m));
    }
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        FrameScanner scanner;
        std::vector<std::string> bodies;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            // The last chunk may be short: a 10-byte stream in chunks of 4 is fed as 4, 4 and 2.
            const std::size_t size = std::min(chunk, stream.size() - at);
            ASSERT_TRUE(scanner.feed(stream.data() + at, size, [&](std::string_view body) {
                bodies.emplace_back(body);
                return true;
            }));
        }
        EXPECT_EQ(bodies, expected) << "chunks of " << chunk;
        EXPECT_EQ(scanner.buffered(), 0u);
    }
}

TEST(FrameScanner, KeepsAnIncompleteFrameAndRefusesBadLengths) {
    const std::string frame = wire::frameOf(wire::chat(42, "A", "b", 1));
    FrameScanner scanner;
    int bodies = 0;
    auto count = [&](std::string_view) { return ++bodies, true; };
    // Everything but the last byte is held, reported by buffered, and no body is given until the
    // final byte completes the frame.
    ASSERT_TRUE(scanner.feed(frame.data(), frame.size() - 1, count));
    EXPECT_EQ(bodies, 0);
    EXPECT_EQ(scanner.buffered(), frame.size() - 1);
    ASSERT_TRUE(scanner.feed(frame.data() + frame.size() - 1, 1, count));
    EXPECT_EQ(bodies, 1);

    const struct {
        const char* what;
        std::string header;
    } bad[] = {{"empty body", std::string("\0\0\0\0", 4)},
               {"one past the limit", std::string("\0\0\x20\x01", 4)},
               {"huge", std::string("\xff\xff\xff\xff", 4)}};
    // Each bad header is refused whether it arrives whole or two bytes at a time, so the length is
    // judged once the header is complete.
    for (const auto& c : bad) {
        FrameScanner fresh;
        EXPECT_FALSE(fresh.feed(c.header.data(), c.header.size(), count)) << c.what;
        FrameScanner split;  // the header split across reads
        ASSERT_TRUE(split.feed(c.header.data(), 2, count)) << c.what;
        EXPECT_FALSE(split.feed(c.header.data() + 2, 2, count)) << c.what;
    }

    // The observer's refusal stops the scan at once.
    const std::string two = frame + frame;
    FrameScanner refusing;
    bodies = 0;
    // feed returns false after the first body, so the second frame is never passed on.
    EXPECT_FALSE(refusing.feed(two.data(), two.size(), [&](std::string_view) {
        ++bodies;
        return false;
    }));
    EXPECT_EQ(bodies, 1);
}

// consoleText and chatView accept only a body of their own type and exact size.
TEST(FrameViews, ReadExactlyTheirMessageOrNothing) {
    const std::string consoleBody = bodyOf(wire::consoleMessage(1, 0, 0, "Speaker:\tline"));
    ASSERT_TRUE(consoleText(consoleBody));
    EXPECT_EQ(*consoleText(consoleBody), "Speaker:\tline");
    const std::string chatBody = bodyOf(wire::chat(42, "Speaker", "hello", 1));
    const std::optional<ChatView> view = chatView(chatBody);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->session, 42);
    EXPECT_EQ(view->chatType, 1);
    EXPECT_EQ(view->name, "Speaker");
    EXPECT_EQ(view->text, "hello");

    // One byte of text plus 600 more makes 601, matching the announced length, so this body is
    // refused for its length alone and not for a mismatch.
    std::string overLong = bodyOf(wire::consoleMessage(1, 0, 0, "x"));
    overLong[4] = '\x02';
    overLong[5] = '\x59';  // announces 601 bytes
    overLong += std::string(600, 'x');
    // A console body one byte short, one byte over, too long, or of the chat type.
    const std::string bad[] = {consoleBody.substr(0, consoleBody.size() - 1), consoleBody + "!",
                               overLong, chatBody};
    for (const std::string& body : bad) {
        EXPECT_FALSE(consoleText(body)) << body.size();
    }
    EXPECT_FALSE(chatView(chatBody.substr(0, chatBody.size() - 1)));
    EXPECT_FALSE(chatView(chatBody + "!"));
    EXPECT_FALSE(chatView(consoleBody));
}

}  // namespace
