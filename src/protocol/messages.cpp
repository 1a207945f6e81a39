/*
 * Builds each message by starting from ofType, which leaves every field at its default, and
 * filling only the fields that type carries; a few constructors reuse another's result and then
 * overwrite its type. Some fields serve many types: text carries said lines, proofs and
 * challenges, and count carries the tallies of Resume, Ack, Session and Taken. Nothing here checks
 * limits; frameOf leaves that to encodeFrame.
 */
#include "protocol/messages.h"

#include <utility>

namespace wire {

Message ofType(MessageType type) {
    Message m;
    m.type = type;
    return m;
}

Message hello(std::uint16_t version) {
    Message m = ofType(MessageType::Hello);
    m.version = version;
    return m;
}

// Built as an Authenticate with empty text, then retyped to Login and given the password, so the
// two messages match field for field except for password and text.
Message login(const Credentials& who) {
    Message m = authenticate(who, {});
    m.type = MessageType::Login;
    m.password = who.password;
    return m;
}

Message authenticate(const Credentials& who, const std::string& firstMessage) {
    Message m = ofType(MessageType::Authenticate);
    m.kind = who.kind;
    m.citizen = who.citizen;
    // The flag travels as 0 or 1, as restart does in resume.
    m.hearAll = who.hearAll ? 1 : 0;
    m.name = who.name;
    m.application = who.application;
    m.text = firstMessage;
    return m;
}

Message proof(const std::string& finalMessage) {
    Message m = ofType(MessageType::Proof);
    m.text = finalMessage;
    return m;
}

Message enter(const std::string& world) {
    Message m = ofType(MessageType::Enter);
    m.name = world;
    return m;
}

Message state(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t heading,
              std::int32_t gesture) {
    Message m = ofType(MessageType::State);
    m.x = x;
    m.y = y;
    m.z = z;
    m.heading = heading;
    m.gesture = gesture;
    return m;
}

Message keep() {
    return ofType(MessageType::Keep);
}

// eventsTaken goes into count, the same field that Ack, Session and Taken use for their tallies.
Message resume(std::int32_t session, const std::string& token, std::uint32_t eventsTaken,
               bool restart) {
    Message m = ofType(MessageType::Resume);
    m.session = session;
    m.token = token;
    m.count = eventsTaken;
    m.restart = restart ? 1 : 0;
    return m;
}

Message ack(std::uint32_t count) {
    Message m = ofType(MessageType::Ack);
    m.count = count;
    return m;
}

Message ping() {
    return ofType(MessageType::Ping);
}

Message say(const std::string& text) {
    Message m = ofType(MessageType::Say);
    m.text = text;
    return m;
}

Message whisper(std::int32_t session, const std::string& text) {
    Message m = ofType(MessageType::Whisper);
    m.session = session;
    m.text = text;
    return m;
}

Message broadcast(const std::string& text) {
    Message m = ofType(MessageType::Broadcast);
    m.text = text;
    return m;
}

// Colour and text come from consoleMessage; the result is then retyped to Console and given the
// targets, which are taken by value and moved into the message.
Message console(std::uint8_t red, std::uint8_t green, std::uint8_t blue, const std::string& text,
                std::vector<std::int32_t> targets) {
    Message m = consoleMessage(red, green, blue, text);
    m.type = MessageType::Console;
    m.targets = std::move(targets);
    return m;
}

// value defaults to 0 in the header, so a reply that carries only a code leaves it 0.
Message reply(MessageType request, std::int32_t code, std::int32_t value) {
    Message m = ofType(MessageType::Reply);
    m.request = request;
    m.code = code;
    m.value = value;
    return m;
}

// Unlike reply, this fills only request and code, so value stays at its default.
Message refusal(MessageType request, std::int32_t code) {
    Message m = ofType(MessageType::Error);
    m.request = request;
    m.code = code;
    return m;
}

Message challenge(const std::string& text) {
    Message m = ofType(MessageType::Challenge);
    m.text = text;
    return m;
}

Message avatarArrived(std::int32_t session, std::int32_t citizen, const std::string& name,
                      std::int32_t x, std::int32_t y, std::int32_t z) {
    Message m = ofType(MessageType::AvatarArrived);
    m.session = session;
    m.citizen = citizen;
    m.name = name;
    m.x = x;
    m.y = y;
    m.z = z;
    return m;
}

Message avatarMoved(std::int32_t session, std::int32_t x, std::int32_t y, std::int32_t z) {
    Message m = ofType(MessageType::AvatarMoved);
    m.session = session;
    m.x = x;
    m.y = y;
    m.z = z;
    return m;
}

Message avatarLeft(std::int32_t session, const std::string& name) {
    Message m = ofType(MessageType::AvatarLeft);
    m.session = session;
    m.name = name;
    return m;
}

Message chat(std::int32_t session, const std::string& name, const std::string& text,
             std::uint8_t chatType) {
    Message m = ofType(MessageType::Chat);
    m.session = session;
    m.name = name;
    m.text = text;
    m.chatType = chatType;
    return m;
}

Message consoleMessage(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                       const std::string& text) {
    Message m = ofType(MessageType::ConsoleMessage);
    m.red = red;
    m.green = green;
    m.blue = blue;
    m.text = text;
    return m;
}

// For example, sessionKept(t, 3, 10) tells the client that the world took 3 of its lines and
// numbered 10 events before the next one.
Message sessionKept(const std::string& token, std::uint32_t postsTaken, std::uint32_t before) {
    Message m = ofType(MessageType::Session);
    m.token = token;
    m.count = postsTaken;
    m.before = before;
    return m;
}

Message taken(std::uint32_t postsTaken) {
    Message m = ofType(MessageType::Taken);
    m.count = postsTaken;
    return m;
}

// The frame starts empty, so a message with an over-limit field yields a string that callers can
// test with empty().
std::string frameOf(const Message& message) {
    std::string frame;
    encodeFrame(message, frame);  // appends nothing when a field is over its limit
    return frame;
}

}  // namespace wire
