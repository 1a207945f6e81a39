/*
 * Keeps one Ledger per address and per citizen in a single map under a 64-bit key, each made on
 * first use with fresh token buckets. A connection's AllowanceCount goes from None to Waiting
 * (admit) to Tourist or Citizen (logIn). release gives back the counter it held. take spends from
 * the rate buckets of whichever ledger the count names, and sweep drops ledgers that hold no
 * connections and whose buckets have all refilled.
 */
#include "server/address_allowances.h"

namespace {

// Citizen keys set bit 32, so they never meet a 32-bit address: citizen 7 gets key 2^32 + 7.
constexpr std::uint64_t CITIZEN_KEYS = std::uint64_t{1} << 32;

TokenBucket shared(double rate, int burst, int share, long long nowMs) {
    // Both rate and burst grow with the share: rate 2, burst 5 and share 3 give a bucket of rate 6
    // and burst 15.
    return TokenBucket(rate * share, static_cast<double>(burst) * share, nowMs);
}

}  // namespace

AddressAllowances::AddressAllowances(const ServerConfig& config) : config_(config) {}

bool AddressAllowances::applies(std::uint32_t address) const {
    // A connection handed over without an address (a socket pair) has none
    // to share with.
    return address != 0 && config_.exempt.count(address) == 0;
}

std::uint64_t AddressAllowances::keyOf(const AllowanceCount& count) {
    // Waiting and Tourist counts both key on the address, so an address's waiting connections and
    // tourist sessions live in one ledger.
    return count.kind == AllowanceCount::Kind::Citizen
               ? CITIZEN_KEYS | static_cast<std::uint32_t>(count.citizen)
               : count.address;
}

AddressAllowances::Ledger& AddressAllowances::ledger(std::uint64_t key, long long nowMs) {
    // Buckets are set only when the key is new; later calls get the ledger as it stands, whatever
    // it has spent.
    auto [found, added] = ledgers_.try_emplace(key);
    Ledger& ledger = found->second;
    if (added) {
        const int share = config_.addressShare;
        ledger.connects = TokenBucket(config_.connects.rate, config_.connects.burst, nowMs);
        // With addressShare 0 the action buckets get rate 0, but take returns true before touching
        // them in that case.
        ledger.lines = shared(share > 0 ? config_.chatRate : 0, config_.chatBurst, share, nowMs);
        ledger.moves =
            shared(share > 0 ? config_.moves.rate : 0, config_.moves.burst, share, nowMs);
        ledger.entries =
            shared(share > 0 ? config_.entries.rate : 0, config_.entries.burst, share, nowMs);
    }
    return ledger;
}

AddressAllowances::Admission AddressAllowances::admit(std::uint32_t address, long long nowMs,
                                                      AllowanceCount& count) {
    if (!applies(address)) {
        return Admission::Admitted;
    }
    Ledger& entry = ledger(address, nowMs);
    // Both refusals come before anything is taken, so neither spends a connect token or touches
    // count.
    if (!entry.connects.canTake(nowMs)) {
        return Admission::OverRate;
    }
    // An addressConnections of 0 means no limit.
    if (config_.addressConnections != 0 && entry.waiting >= config_.addressConnections) {
        return Admission::Full;
    }
    entry.connects.take(nowMs);
    ++entry.waiting;
    count = {AllowanceCount::Kind::Waiting, address, 0};
    return Admission::Admitted;
}

bool AddressAllowances::logIn(AllowanceCount& count, int citizen, long long nowMs) {
    if (count.kind != AllowanceCount::Kind::Waiting) {
        return true;
    }
    AllowanceCount after{citizen == 0 ? AllowanceCount::Kind::Tourist
                                      : AllowanceCount::Kind::Citizen,
                         count.address, citizen};
    // The target ledger is checked before release, so a refusal leaves the connection counted as
    // waiting and count as it was.
    Ledger& holder = ledger(keyOf(after), nowMs);
    if (config_.addressConnections != 0 && holder.sessions >= config_.addressConnections) {
        return false;
    }
    ++holder.sessions;
    // release resets count to None; the next line then sets its new kind.
    release(count);
    count = after;
    return true;
}

void AddressAllowances::release(AllowanceCount& count) {
    if (count.kind == AllowanceCount::Kind::None) {
        return;
    }
    if (auto found = ledgers_.find(keyOf(count)); found != ledgers_.end()) {
        std::size_t& held = count.kind == AllowanceCount::Kind::Waiting ? found->second.waiting
                                                                         : found->second.sessions;
        // Stops at zero rather than wrapping the unsigned counter.
        held -= held > 0 ? 1 : 0;
    }
    count = {};
}

bool AddressAllowances::take(const AllowanceCount& count, Action action, long long nowMs,
                             long long creditMs) {
    if (count.kind == AllowanceCount::Kind::None || config_.addressShare == 0) {
        return true;
    }
    Ledger& entry = ledger(keyOf(count), nowMs);
    switch (action) {
        case Action::Line:
            return entry.lines.take(nowMs, creditMs);
        case Action::Move:
            return entry.moves.take(nowMs, creditMs);
        case Action::Entry:
            return entry.entries.take(nowMs, creditMs);
    }
    return true;
}

void AddressAllowances::sweep(long long nowMs) {
    for (auto entry = ledgers_.begin(); entry != ledgers_.end();) {
        const Ledger& ledger = entry->second;
        const bool forgotten = ledger.waiting == 0 && ledger.sessions == 0 &&
                               ledger.connects.full(nowMs) && ledger.lines.full(nowMs) &&
                               ledger.moves.full(nowMs) && ledger.entries.full(nowMs);
        // erase returns the iterator after the removed entry, which keeps the loop valid.
        entry = forgotten ? ledgers_.erase(entry) : std::next(entry);
    }
}
