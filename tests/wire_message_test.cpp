/*
 * Tests the wire codec from end to end. A message of every type is encoded into one stream with
 * encodeFrame, fed to a FrameReader one byte at a time, and each body is decoded with decodeBody;
 * the results must equal what was sent. Other cases check four things: encoding refuses fields one
 * past their limits and leaves the output untouched, malformed bodies decode to nothing,
 * out-of-range frame lengths are refused from the header alone, and the reader holds partial
 * frames and keeps their order. The last case fixes which bytes the two text checks accept.
 */
#include "protocol/wire_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/messages.h"

using wire::Message;
using wire::MessageType;

namespace {

// Every byte value except NUL, with a TAB, in a name and a text.
const std::string HIGH_BYTES = "\xC8\xE2\xE0\xED \x09\xFF\x7F\x80";

// Builds one message per type, with fields at the edges of what they may hold. These include the
// lowest and highest int32 positions, a broadcast of exactly MAX_CHAT_BYTES, exactly
// MAX_CONSOLE_TARGETS targets and a token of exactly SESSION_TOKEN_BYTES. The round trip therefore
// shows these limits are inclusive on both encode and decode.
std::vector<Message> oneOfEachType() {
    std::vector<Message> all;
    // The returned reference is used only until the next add call: emplace_back may reallocate the
    // vector and leave earlier references dangling, so every message's fields are set before the
    // following message is added.
    auto add = [&](MessageType type) -> Message& {
        all.emplace_back();
        all.back().type = type;
        return all.back();
    };
    add(MessageType::Hello).version = 7;
    Message& login = add(MessageType::Login);
    login.kind = wire::LoginKind::Bot;
    login.citizen = -5;
    login.hearAll = 1;
    login.name = HIGH_BYTES;
    login.password = "p w";
    login.application = "app";
    add(MessageType::Enter).name = HIGH_BYTES;
    Message& state = add(MessageType::State);
    // Written as -2147483647 - 1 because 2147483648 is not an int literal, so negating it would
    // not give the int32 minimum as an int.
    state.x = -2147483647 - 1;
    state.y = 2147483647;
    state.z = -20001;
    state.heading = 500;
    add(MessageType::Say).text = HIGH_BYTES;
    Message& whisper = add(MessageType::Whisper);
    whisper.session = 42;
    whisper.text = HIGH_BYTES;
    add(MessageType::Broadcast).text = std::string(wire::MAX_CHAT_BYTES, 'b');
    Message& console = add(MessageType::Console);
    console.red = 255;
    console.blue = 1;
    console.text = "name:\t" + HIGH_BYTES;
    console.targets = std::vector<std::int32_t>(wire::MAX_CONSOLE_TARGETS, 9);
    Message& reply = add(MessageType::Reply);
    reply.request = MessageType::Login;
    reply.code = 14;
    reply.value = 3;
    Message& arrived = add(MessageType::AvatarArrived);
    arrived.session = 1;
    arrived.citizen = 7;
    arrived.x = 30000;
    arrived.name = "[" + HIGH_BYTES + "]";
    Message& moved = add(MessageType::AvatarMoved);
    moved.session = 2;
    moved.z = -1;
    Message& left = add(MessageType::AvatarLeft);
    left.session = 3;
    left.name = HIGH_BYTES;
    Message& chat = add(MessageType::Chat);
    chat.session = 4;
    chat.chatType = 2;
    chat.name = HIGH_BYTES;
    chat.text = HIGH_BYTES;
    Message& received = add(MessageType::ConsoleMessage);
    received.green = 128;
    received.text = std::string(wire::MAX_CONSOLE_BYTES, '\xE9');
    Message& error = add(MessageType::Error);
    error.request = MessageType::Say;
    error.code = 11;
    add(MessageType::Ping);
    add(MessageType::Pong);
    add(MessageType::Keep);
    Message& resume = add(MessageType::Resume);
    resume.session = 77;
    resume.token = std::string(wire::SESSION_TOKEN_BYTES, '\xFF');
    resume.count = 0xFFFFFFFFu;  // counts wrap: every value travels
    resume.restart = 1;
    Message& session = add(MessageType::Session);
    session.token = HIGH_BYTES;
    session.count = 1;
    session.before = 0xFFFFFFFEu;
    add(MessageType::Ack).count = 0x80000000u;
    add(MessageType::Taken).count = 12345;
    return all;
}

// Feeds the stream one byte at a time and, after each byte, drains every frame the reader holds;
// each body must decode, and a failed decode is reported but not kept.
std::vector<Message> decodeAll(const std::string& stream) {
    wire::FrameReader reader;
    std::vector<Message> decoded;
    std::string body;
    // Byte by byte: frames must come out whole however the stream is cut.
    for (char c : stream) {
        reader.append(&c, 1);
        while (reader.next(body) == wire::FrameReader::Status::Frame) {
            auto message = wire::decodeBody(body);
            EXPECT_TRUE(message.has_value());
            if (message) {
                decoded.push_back(*message);
            }
        }
    }
    // Nothing left buffered means the stream ended exactly on a frame boundary, with no stray or
    // unread bytes.
    EXPECT_EQ(reader.buffered(), 0u);
    return decoded;
}

// Prefixes the body with its length as four bytes, most significant first: a 4-byte body gets the
// header 00 00 00 04, and a length of 258 gives 00 00 01 02.
std::string frameOf(const std::string& body) {
    std::string frame;
    auto size = static_cast<std::uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0}) {
        frame.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    return frame + body;
}

}  // namespace

// Relies on Message equality comparing every field, so a single altered byte in any name, text or
// token fails the whole comparison.
TEST(WireMessage, EveryTypeSurvivesARoundTripWithItsBytesIntact) {
    std::vector<Message> sent = oneOfEachType();
    std::string stream;
    for (const Message& message : sent) {
        ASSERT_TRUE(wire::encodeFrame(message, stream));
    }
    EXPECT_EQ(decodeAll(stream), sent);
}

// Each message is one unit over a limit: chat text, login name, or console target count.
TEST(WireMessage, OverLongFieldsAreRefusedWhenEncoding) {
    const Message overLong[] = {
        wire::say(std::string(wire::MAX_CHAT_BYTES + 1, 'a')),
        wire::login({.name = std::string(wire::MAX_NAME_BYTES + 1, 'n')}),
        wire::console(0, 0, 0, "", std::vector<std::int32_t>(wire::MAX_CONSOLE_TARGETS + 1)),
    };
    for (const Message& message : overLong) {
        std::string out;
        // The output starts empty, so finding it still empty shows that a refused encode appends
        // no partial frame.
        EXPECT_FALSE(wire::encodeFrame(message, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(WireMessage, MalformedBodiesDecodeToNothing) {
    // The first byte of each body is its type; every entry breaks some rule of its type's layout,
    // and the body is printed when one decodes anyway.
    const std::string bodies[] = {
        "",                          // no type
        std::string(1, '\x00'),      // unknown type 0
        std::string(1, '\x63'),      // unknown type 99
        std::string(1, '\x0D'),      // unknown type 13, after Ack
        std::string(1, '\x4A'),      // unknown type 74, after Taken
        std::string("\x0A\x00", 2),  // Keep with a byte it does not have
        std::string("\x0C\x00\x00\x01", 4),  // Ack with a truncated count
        std::string("\x09\x00", 2),  // Ping with a byte it does not have
        std::string("\x05\x00", 2),  // Say with a truncated length
        std::string("\x05\x00\x03"
                    "ab",
                    5),  // Say text shorter than announced
        std::string("\x05\x00\x01"
                    "ab",
                    5),                                               // trailing byte
        std::string("\x05\x01\xF5", 3) + std::string(501, 'a'),       // chat text over its limit
        std::string("\x08\x00\x00\x00\x00\x00\x03\xE9", 8),           // 1001 console targets
        std::string("\x02\x07\x00\x00\x00\x00\x00\x00\x00\x00", 10),  // unknown login kind
    };
    for (const std::string& body : bodies) {
        EXPECT_FALSE(wire::decodeBody(body).has_value()) << testing::PrintToString(body);
    }
}

// Only the four header bytes are appended, so a Malformed status shows the reader judges the
// length before any body arrives; a length of 0, one past MAX_BODY_BYTES, and the largest uint32
// are all refused.
TEST(WireMessage, FrameReaderRefusesEmptyAndOverLongFrames) {
    for (std::uint32_t length :
         {0u, static_cast<std::uint32_t>(wire::MAX_BODY_BYTES + 1), 0xFFFFFFFFu}) {
        std::string header;
        for (int shift : {24, 16, 8, 0}) {
            header.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
        wire::FrameReader reader;
        reader.append(header.data(), header.size());
        std::string body;
        EXPECT_EQ(reader.next(body), wire::FrameReader::Status::Malformed) << length;
    }
}

TEST(WireMessage, FrameReaderWaitsForWholeFramesAndKeepsTheirOrder) {
    const std::string say(
        "\x05\x00\x01"
        "a",
        4);
    std::string stream = frameOf(say) + frameOf(std::string(wire::MAX_BODY_BYTES, 'x'));
    wire::FrameReader reader;
    std::string body;
    // Six bytes are the Say frame's 4-byte header plus 2 of its 4 body bytes, so no whole frame is
    // available yet.
    reader.append(stream.data(), 6);
    EXPECT_EQ(reader.next(body), wire::FrameReader::Status::NeedMore);
    reader.append(stream.data() + 6, stream.size() - 6);
    ASSERT_EQ(reader.next(body), wire::FrameReader::Status::Frame);
    EXPECT_EQ(body, say);
    // The second frame's body is exactly MAX_BODY_BYTES, showing that this length is still
    // accepted.
    ASSERT_EQ(reader.next(body), wire::FrameReader::Status::Frame);
    EXPECT_EQ(body.size(), wire::MAX_BODY_BYTES);
    // Both frames are consumed, and with nothing left the reader asks for more rather than
    // reporting an error.
    EXPECT_EQ(reader.next(body), wire::FrameReader::Status::NeedMore);
}

TEST(WireMessage, CleanTextRefusesControlBytes) {
    // With false a tab is refused; with true it is allowed. Line feeds and NUL are refused either
    // way, and the console check also admits CR and LF but not a bell.
    EXPECT_TRUE(wire::isCleanText("\xC0\xFF plain", false));
    EXPECT_FALSE(wire::isCleanText("a\tb", false));
    EXPECT_TRUE(wire::isCleanText("a\tb", true));
    EXPECT_FALSE(wire::isCleanText("a\nb", true));
    EXPECT_FALSE(wire::isCleanText(std::string("a\0b", 3), true));
    EXPECT_TRUE(wire::isCleanConsoleText("\nline\r\n\tend"));
    EXPECT_FALSE(wire::isCleanConsoleText("bell\x07"));
    // DEL and the byte Windows-1251 leaves unassigned are not text either;
    // their neighbours are.
    for (const char* text : {"a\x7F" "b", "a\x98" "b"}) {
        EXPECT_FALSE(wire::isCleanText(text, true)) << text;
        EXPECT_FALSE(wire::isCleanConsoleText(text)) << text;
    }
    EXPECT_TRUE(wire::isCleanText("~\x80\x97\x99\x9F\xA0", false));
    EXPECT_TRUE(wire::isCleanConsoleText("~\x80\x97\x99\x9F\xA0"));
}
