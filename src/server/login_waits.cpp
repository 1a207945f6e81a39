/*
 * Keeps three kinds of Wait: per address and named citizen, per citizen across addresses, and per
 * address for citizen numbers the world does not know, plus each citizen's recent home addresses.
 * refused() feeds the waits, barred() reads them, succeeded() clears the pair's wait and records
 * the home, and refused() prunes stale entries at most once a minute.
 */
#include "server/login_waits.h"

#include <algorithm>

namespace {

constexpr int FREE_LOGIN_FAILURES = 3;
constexpr long long FIRST_LOGIN_WAIT_MS = 1000;
constexpr long long LONGEST_LOGIN_WAIT_MS = 60000;
constexpr long long LOGIN_FAILURES_FORGIVEN_MS = 15 * 60 * 1000;
// Addresses remembered per citizen: a home, an office, a phone and spares.
constexpr std::size_t HOMES_PER_CITIZEN = 8;
constexpr long long SWEEP_EVERY_MS = 60 * 1000;

}  // namespace

void LoginWaits::Wait::fail(long long nowMs) {
    // After 15 quiet minutes since the last failure the count starts over, so the failure being
    // recorded counts as the first again.
    if (failures > 0 && nowMs - lastFailureMs >= LOGIN_FAILURES_FORGIVEN_MS) {
        failures = 0;
    }
    ++failures;
    lastFailureMs = nowMs;
    if (failures > FREE_LOGIN_FAILURES) {
        // Failures 4, 5 and 6 wait 1 s, 2 s and 4 s; from the eleventh (1000 << 6 = 64 s) the wait
        // is held at 60 s. The cap of 16 keeps the shift small however many failures pile up.
        const int doublings = std::min(failures - FREE_LOGIN_FAILURES - 1, 16);
        untilMs = nowMs + std::min(FIRST_LOGIN_WAIT_MS << doublings, LONGEST_LOGIN_WAIT_MS);
    }
}

// Only an entry whose wait is over and whose failures are forgiven is dropped, so a sweep never
// lifts a wait early or resets a count.
bool LoginWaits::Wait::forgotten(long long nowMs) const {
    return nowMs >= untilMs && nowMs - lastFailureMs >= LOGIN_FAILURES_FORGIVEN_MS;
}

bool LoginWaits::knownAddress(std::uint32_t address, int citizen) const {
    const auto homes = homes_.find(citizen);
    return homes != homes_.end() &&
           std::find(homes->second.begin(), homes->second.end(), address) != homes->second.end();
}

bool LoginWaits::barred(std::uint32_t address, int citizen, long long nowMs) const {
    const auto pair = pairs_.find({address, citizen});
    if (pair != pairs_.end() && nowMs < pair->second.untilMs) {
        return true;
    }
    // Tourists, and citizens at a home they logged in from before, answer only to the pair's own
    // wait.
    if (citizen == 0 || knownAddress(address, citizen)) {
        return false;
    }
    // A number the world does not know is waited for under one key.
    const auto unknown = pairs_.find({address, UNKNOWN_CITIZEN});
    if (unknown != pairs_.end() && nowMs < unknown->second.untilMs) {
        return true;
    }
    const auto everywhere = citizens_.find(citizen);
    return everywhere != citizens_.end() && nowMs < everywhere->second.untilMs;
}

void LoginWaits::refused(std::uint32_t address, int citizen, bool known, long long nowMs) {
    sweepIfDue(nowMs);
    // An unknown number gets no wait of its own, so trying many numbers fills one entry per
    // address.
    if (citizen != 0 && !known) {
        pairs_[{address, UNKNOWN_CITIZEN}].fail(nowMs);
        return;
    }
    pairs_[{address, citizen}].fail(nowMs);
    if (citizen != 0) {
        citizens_[citizen].fail(nowMs);
    }
}

void LoginWaits::succeeded(std::uint32_t address, int citizen) {
    if (citizen == 0) {
        return;
    }
    pairs_.erase({address, citizen});
    // The home moves to the newest end; with eight remembered and a new address, the oldest goes.
    std::deque<std::uint32_t>& homes = homes_[citizen];
    if (const auto found = std::find(homes.begin(), homes.end(), address); found != homes.end()) {
        homes.erase(found);
    } else if (homes.size() == HOMES_PER_CITIZEN) {
        homes.pop_front();
    }
    homes.push_back(address);
}

void LoginWaits::sweepIfDue(long long nowMs) {
    if (nowMs - lastSweepMs_ >= SWEEP_EVERY_MS) {
        sweep(nowMs);
    }
}

void LoginWaits::sweep(long long nowMs) {
    lastSweepMs_ = nowMs;
    std::erase_if(pairs_, [nowMs](const auto& entry) { return entry.second.forgotten(nowMs); });
    std::erase_if(citizens_, [nowMs](const auto& entry) { return entry.second.forgotten(nowMs); });
}
