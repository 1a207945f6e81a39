#pragma once

// Refused logins make whoever was refused wait before the next login is
// looked at, longer after each: the address and the citizen it named,
// together, and the citizen from any address, so that a guesser slows its
// target everywhere without locking out the others at its address, and
// guesses at one citizen from many addresses are examined no faster than
// from one. At an address a citizen has logged in from before, only that
// address's own failures for it count: guesses from elsewhere do not keep
// it out of where it lives. Logins for citizens the world does not know are
// waited for per address alone.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

class LoginWaits {
  public:
    // True while a login from `address` as `citizen` (0: a tourist's) must
    // wait before it is looked at.
    bool barred(std::uint32_t address, int citizen, long long nowMs) const;
    // A login was refused for its credentials; `known` tells whether the
    // world has such a citizen.
    void refused(std::uint32_t address, int citizen, bool known, long long nowMs);
    // A login was let in: the address is one the citizen logs in from, and
    // the failures there were not its own.
    void succeeded(std::uint32_t address, int citizen);

    // Forgets waits that are over and failures long forgiven.
    void sweep(long long nowMs);
    std::size_t remembered() const { return pairs_.size() + citizens_.size(); }

  private:
    // Three failures are free; then the wait doubles from 1 s to 60 s, and a
    // quiet spell of 15 minutes forgives all.
    struct Wait {
        int failures = 0;
        long long untilMs = 0;
        long long lastFailureMs = 0;
        void fail(long long nowMs);
        bool forgotten(long long nowMs) const;
    };
    // Every citizen number the world does not know shares one wait per address.
    static constexpr int UNKNOWN_CITIZEN = -1;

    bool knownAddress(std::uint32_t address, int citizen) const;
    void sweepIfDue(long long nowMs);

    std::map<std::pair<std::uint32_t, int>, Wait> pairs_;
    std::unordered_map<int, Wait> citizens_;
    // The last addresses each citizen logged in from, oldest first.
    std::unordered_map<int, std::deque<std::uint32_t>> homes_;
    long long lastSweepMs_ = 0;
};
