#pragma once

// A world server driven turn by turn, as the tests and the world's fuzz
// target drive it: a clock that moves only when told, the configuration
// they start from, and the clients' ends of socket pairs whose other ends
// the server adopted. Nothing here needs GoogleTest, so that the fuzz
// target builds it too.

#include <cstdint>

#include "server/world_server.h"

// The time of one world's test: it starts at `start` and moves only when
// the test says. The world reads it through clock(), so the object must
// outlive the servers given that clock.
class TurnClock {
  public:
    explicit TurnClock(long long start = 1000) : now_(start) {}
    TurnClock(const TurnClock&) = delete;
    TurnClock& operator=(const TurnClock&) = delete;

    long long now() const { return now_; }
    void advance(long long ms) { now_ += ms; }
    WorldServer::Clock clock() const {
        return [this] { return now_; };
    }

  private:
    long long now_;
};

// A quiet world (nothing logged to standard error) with the worlds
// "welcome" and "other", citizen 7 (password "secret") its bot, and no
// limit on chat; a test changes what its case is about.
ServerConfig turnWorldConfig();

// Lets the server take `turns` turns without waiting.
void serveTurns(WorldServer& server, int turns = 4);

// The client's end of a socket pair, non-blocking, whose other end the
// server adopted as if it came from `address` (0: none known); -1 when the
// system gave no pair. `bufferBytes` of socket buffers on both ends (0: the
// system's defaults); small ones make output wait in the server soon.
int adoptedPair(WorldServer& server, int bufferBytes = 0, std::uint32_t address = 0);

// Client addresses for the limits per address: two hosts of their own
// (10.0.0.1, 10.0.0.2) and one exempt from those limits (10.0.0.3).
constexpr std::uint32_t ADDRESS_A = 0x0a000001;
constexpr std::uint32_t ADDRESS_B = 0x0a000002;
constexpr std::uint32_t EXEMPT_ADDRESS = 0x0a000003;

// turnWorldConfig's world with small allowances for each session and
// address: 1 line a second (a burst of 2), 1 move (2), 1 entry (1), an
// address the share of two sessions and 1 connection a second (100).
// The clients come from other hosts with the plain login, which the world
// takes from them only when allowed: these cases are about allowances, not
// passwords.
ServerConfig limitedWorldConfig();
