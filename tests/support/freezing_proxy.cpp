/*
 * Relays bytes both ways between each accepted loopback client and a connection to the target
 * port, on a thread that polls a wake socket pair, the listener and every pair's two sockets. Each
 * direction has its own buffer, and a side is not read while its buffer holds HOLD_BYTES or more.
 * freeze, thaw and cut set atomic flags and write a wake byte so that a poll in progress returns
 * at once. While frozen, only the wake end is polled, so nothing is accepted, read or written, yet
 * every socket stays open. Each byte read from either side is also appended to captured_ under
 * capturedLock_.
 */
#include "support/freezing_proxy.h"

#include "platform/net.h"

namespace {

// Bytes held per direction before the proxy stops reading that side.
constexpr std::size_t HOLD_BYTES = 1024 * 1024;

// Writes what the socket takes now; false when it failed.
bool writeSome(int fd, std::string& bytes) {
    // Stops at AGAIN with the unsent rest left in `bytes`, and drops each sent prefix. AGAIN is
    // tested before n <= 0, so it never counts as failure.
    while (!bytes.empty()) {
        const long n = net::send(fd, bytes.data(), bytes.size());
        if (n == net::AGAIN) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        bytes.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads what the socket has into `into`; false at its end or failure.
bool readSome(int fd, std::string& into) {
    char buffer[64 * 1024];
    // The limit is checked before each read, so `into` can pass HOLD_BYTES by up to one buffer:
    // from 1,000,000 bytes a 65,536-byte read gives 1,065,536. A return of 0 is the peer's end.
    while (into.size() < HOLD_BYTES) {
        const long n = net::receive(fd, buffer, sizeof buffer);
        if (n == net::AGAIN) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// On any failure port_ is 0 and no thread starts, so the destructor has nothing to join.
FreezingProxy::FreezingProxy(int targetPort) : targetPort_(targetPort) {
    int ends[2];
    // A backlog deep enough that a client connecting while frozen is
    // connected at once, as far as it can tell, and never refused.
    listener_ = net::listenOn(net::LOOPBACK, 0, 64);
    port_ = listener_ >= 0 ? net::localPort(listener_) : 0;
    // The wake end is read in a drain loop that stops only when no byte is left, so it must not
    // block.
    if (port_ == 0 || !net::socketPair(ends) || !net::setNonBlocking(ends[0])) {
        port_ = 0;
        return;
    }
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    net::setNonBlocking(listener_);
    // Started last, once every descriptor the thread uses is set.
    thread_ = std::thread([this] { run(); });
}

// The wake lets the thread see stop_ now rather than after its poll's 1000 ms timeout. Pairs are
// closed only after the join, so the thread never uses a closed descriptor.
FreezingProxy::~FreezingProxy() {
    stop_ = true;
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    for (Pair& pair : pairs_) {
        net::close(pair.client);
        net::close(pair.upstream);
    }
    for (int fd : {listener_, wakeRead_, wakeWrite_}) {
        net::close(fd);
    }
}

void FreezingProxy::freeze() {
    frozen_ = true;
    wake();
}

void FreezingProxy::thaw() {
    frozen_ = false;
    wake();
}

void FreezingProxy::cut() {
    cut_ = true;
    wake();
}

void FreezingProxy::wake() {
    if (wakeWrite_ >= 0) {
        char byte = 0;
        net::send(wakeWrite_, &byte, 1);
    }
}

// Accepts at most one client per poll pass. The client's socket is closed when the target cannot
// be reached, and accepted_ counts only pairs with both sides open.
void FreezingProxy::acceptOne() {
    const int client = net::accept(listener_, true);
    if (client < 0) {
        return;
    }
    const int upstream = net::connectBlocking(net::LOOPBACK, targetPort_);
    if (upstream < 0 || !net::setNonBlocking(upstream)) {
        net::close(client);
        net::close(upstream);
        return;
    }
    ++accepted_;
    pairs_.push_back(Pair{client, upstream, {}, {}});
}

// Only the bytes this call appended, from `before` on, are recorded. Both directions go into one
// string in the order they were read.
bool FreezingProxy::readRecorded(int fd, std::string& into) {
    const std::size_t before = into.size();
    const bool open = readSome(fd, into);
    const std::lock_guard<std::mutex> lock(capturedLock_);
    captured_.append(into, before);
    return open;
}

std::string FreezingProxy::captured() const {
    const std::lock_guard<std::mutex> lock(capturedLock_);
    return captured_;
}

// Reads come before writes, so bytes read on this pass leave on it too. When one side ended, what
// it had buffered is sent once, the other direction's buffer is dropped, and the caller closes the
// pair.
bool FreezingProxy::serve(Pair& pair, bool clientReadable, bool upstreamReadable) {
    if (clientReadable && !readRecorded(pair.client, pair.toUpstream)) {
        writeSome(pair.upstream, pair.toUpstream);  // what came before the end still goes
        return false;
    }
    if (upstreamReadable && !readRecorded(pair.upstream, pair.toClient)) {
        writeSome(pair.client, pair.toClient);
        return false;
    }
    return writeSome(pair.upstream, pair.toUpstream) && writeSome(pair.client, pair.toClient);
}

void FreezingProxy::run() {
    while (!stop_) {
        // One snapshot decides both the poll set and the skip after the poll.
        const bool frozen = frozen_;
        net::PollEntry entries[net::MAX_POLL_ENTRIES];
        int count = 0;
        // The wake end is always entry 0 and the listener entry 1; pair i takes 2 + 2i (client)
        // and 3 + 2i (upstream).
        entries[count].fd = wakeRead_;
        entries[count++].wantRead = true;
        if (!frozen) {
            entries[count].fd = listener_;
            entries[count++].wantRead = true;
            for (const Pair& pair : pairs_) {
                // Pairs past the table's room are not polled. They are served below as unreadable,
                // so only their buffered writes move.
                if (count + 2 > net::MAX_POLL_ENTRIES) {
                    break;
                }
                entries[count].fd = pair.client;
                // Not reading a side while the buffer toward its peer is full passes the peer's
                // slowness back to the sender.
                entries[count].wantRead = pair.toUpstream.size() < HOLD_BYTES;
                entries[count++].wantWrite = !pair.toClient.empty();
                entries[count].fd = pair.upstream;
                entries[count].wantRead = pair.toClient.size() < HOLD_BYTES;
                entries[count++].wantWrite = !pair.toUpstream.empty();
            }
        }
        if (net::poll(entries, count, 1000) < 0) {
            return;
        }
        char drain[64];
        // Drains every wake byte so the next poll does not return at once on an old wake.
        while (net::receive(wakeRead_, drain, sizeof drain) > 0) {
        }
        // exchange clears the flag, so one cut closes only the pairs present now. The pass ends
        // here because the entries name closed sockets.
        if (cut_.exchange(false)) {
            for (Pair& pair : pairs_) {
                net::close(pair.client);
                net::close(pair.upstream);
            }
            pairs_.clear();
            continue;
        }
        // Also skips a freeze that arrived during the poll. Entry 1 was never filled while frozen,
        // and this skip keeps it from being read.
        if (frozen || frozen_) {
            continue;
        }
        if (entries[1].readable) {
            acceptOne();
        }
        // A pair accepted on this pass has no entries yet. With one older pair, count is 4: the
        // old pair's upstream is at 3 < 4 and is watched, while the new pair's would be at 5,
        // which is not below 4.
        for (std::size_t i = 0, at = 2; i < pairs_.size(); ++i, at += 2) {
            Pair& pair = pairs_[i];
            const bool watched = static_cast<int>(at) + 1 < count;
            if (!serve(pair, watched && entries[at].readable,
                       watched && entries[at + 1].readable)) {
                net::close(pair.client);
                net::close(pair.upstream);
                // Marked here and removed only after the loop, so each index still lines up with
                // its entries.
                pair.client = pair.upstream = -1;
            }
        }
        std::erase_if(pairs_, [](const Pair& pair) { return pair.client < 0; });
    }
}
