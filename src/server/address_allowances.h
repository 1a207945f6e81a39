#pragma once

// What one client address, and one citizen, may do in the world whatever
// number of connections they open. A connection counts against its address
// until it logs in, and then against whoever it logged in as: a tourist's
// session against its address, a citizen's or a bot's against its citizen.
// So someone sharing an address (a host, a NAT) with a bot or a citizen
// cannot spend what the citizen needs: its places, and its share of what
// one session may say, move and enter. An address or a citizen is kept
// while it has connections or a spent allowance to remember, then forgotten.

#include <cstdint>
#include <unordered_map>

#include "server/server_config.h"
#include "server/token_bucket.h"

// What one connection is counted against: nothing (no address, or one the
// allowances do not apply to), its address while it waits for its login or
// holds a tourist's session, or its citizen once a citizen or a bot.
struct AllowanceCount {
    enum class Kind { None, Waiting, Tourist, Citizen };
    Kind kind = Kind::None;
    std::uint32_t address = 0;
    int citizen = 0;
};

class AddressAllowances {
  public:
    enum class Action { Line, Move, Entry };
    enum class Admission { Admitted, OverRate, Full };

    explicit AddressAllowances(const ServerConfig& config);

    // Whether the allowances apply to connections from `address` at all.
    bool applies(std::uint32_t address) const;

    // A new connection from `address`: counted as waiting for its login when
    // Admitted. OverRate: the address has no new connection a second left;
    // Full: it has as many connections waiting as it may (one of them may
    // be released to make room). Neither counts anything.
    Admission admit(std::uint32_t address, long long nowMs, AllowanceCount& count);
    // The waiting connection counted by `count` logged in as `citizen` (0: a
    // tourist): it counts from now on against the address's tourists or the
    // citizen's sessions. False, changing nothing, when they are full.
    bool logIn(AllowanceCount& count, int citizen, long long nowMs);
    // The connection counted by `count` has closed (or its count moved to
    // another): what it held is given back.
    void release(AllowanceCount& count);
    // Uses one of the share of whoever `count` names for `action`; false when
    // none is left. `creditMs` as for TokenBucket::take.
    bool take(const AllowanceCount& count, Action action, long long nowMs, long long creditMs = 0);

    // Forgets addresses and citizens that have nothing left to remember.
    void sweep(long long nowMs);
    std::size_t remembered() const { return ledgers_.size(); }

  private:
    struct Ledger {
        std::size_t waiting = 0;   // connections not logged in (an address's)
        std::size_t sessions = 0;  // tourists' (an address's) or the citizen's sessions
        TokenBucket connects, lines, moves, entries;
    };
    static std::uint64_t keyOf(const AllowanceCount& count);
    Ledger& ledger(std::uint64_t key, long long nowMs);

    const ServerConfig& config_;
    // Addresses under their own value, citizens above 2^32.
    std::unordered_map<std::uint64_t, Ledger> ledgers_;
};
