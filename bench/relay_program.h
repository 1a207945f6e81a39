#pragma once

// What stands at 0N 0W and relays in a benchmark's world: the real bot, or
// the least a relay can do (tintbeacon_relay_floor_bot), whose CPU per line
// the bot's is read against. Both read the same files in their directory.

enum class Relay { Bot, Floor };

inline const char* relayProgram(Relay relay) {
    return relay == Relay::Bot ? "tintbeacon" : "tintbeacon_relay_floor_bot";
}
