#pragma once

// The protocol's vocabulary: one constructor per message, for every program
// that speaks it (the SDK, the avatar client and its crowd, the world, the
// tests, the fuzzers and the benchmarks), so that a message's fields are
// filled in one place. Each returns the message unencoded; wire_message.h
// encodes it.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire_message.h"

namespace wire {

// Who logs in: what Login and Authenticate carry (Authenticate leaves the
// password out). Written with designated initializers, a login reads
// `login({.citizen = 7, .password = "secret", .name = "Ann"})`.
struct Credentials {
    std::int32_t citizen = 0;  // 0 for a tourist
    std::string password{};    // a citizen's; empty for a tourist
    std::string name{};
    LoginKind kind = LoginKind::Avatar;
    std::string application{};
    bool hearAll = false;  // a bot that hears every said line of its world
};

// A message of a type that carries no field (Ping, Pong, Keep).
Message ofType(MessageType type);

// Requests, client to world.
Message hello(std::uint16_t version = PROTOCOL_VERSION);
Message login(const Credentials& who);
// A citizen's login by proof: Login's fields but the password, and the
// exchange's first message.
Message authenticate(const Credentials& who, const std::string& firstMessage);
Message proof(const std::string& finalMessage);
Message enter(const std::string& world);
Message state(std::int32_t x, std::int32_t y = 0, std::int32_t z = 0, std::int32_t heading = 0,
              std::int32_t gesture = 0);
Message keep();
Message resume(std::int32_t session, const std::string& token, std::uint32_t eventsTaken,
               bool restart);
Message ack(std::uint32_t count);
Message ping();
// What an avatar says, whispers or broadcasts, and a bot's console message.
Message say(const std::string& text);
Message whisper(std::int32_t session, const std::string& text);
Message broadcast(const std::string& text);
Message console(std::uint8_t red, std::uint8_t green, std::uint8_t blue, const std::string& text,
                std::vector<std::int32_t> targets);

// Answers and events, world to client.
Message reply(MessageType request, std::int32_t code, std::int32_t value = 0);
// A refusal told as an Error: the answer to `request`, or, with AvatarLeft,
// an event that the session was put out of its world.
Message refusal(MessageType request, std::int32_t code);
Message challenge(const std::string& text);
Message avatarArrived(std::int32_t session, std::int32_t citizen, const std::string& name,
                      std::int32_t x, std::int32_t y, std::int32_t z);
Message avatarMoved(std::int32_t session, std::int32_t x, std::int32_t y, std::int32_t z);
Message avatarLeft(std::int32_t session, const std::string& name);
// chatType: 0 said, 1 broadcast, 2 whisper.
Message chat(std::int32_t session, const std::string& name, const std::string& text,
             std::uint8_t chatType = 0);
Message consoleMessage(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                       const std::string& text);
// A kept session's token, the client's lines the world has taken, and the
// events numbered before the next one; then, as lines are taken, their count.
Message sessionKept(const std::string& token, std::uint32_t postsTaken, std::uint32_t before);
Message taken(std::uint32_t postsTaken);

// The message as one encoded frame; empty when a field exceeds its limit.
std::string frameOf(const Message& message);

}  // namespace wire
