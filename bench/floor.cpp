/*
 * Measures the floor a scenario is compared with: it starts tintbeacon_raw_fanout in a scratch
 * directory and connects one sender and N receivers to it over loopback. Bytes written on the
 * sender, one per frame wanted and each set to the frame's value, trigger frames that are read
 * back on every receiver. Receivers polls the sockets and drains each one until a short read,
 * feeding its FrameScanner and numbering every receiver's frames from 0. fanOutMs and stream match
 * those numbers against rounds_, the count of frames already triggered, so start must come first
 * and every trigger must be counted in rounds_.
 */
#include "floor.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "avatar/avatar_fleet.h"
#include "platform/net.h"
#include "world.h"

namespace {

using Clock = Receivers::Clock;
// This one limit covers the tool's start, each connect and its "ready" line.
constexpr int READY_TIMEOUT_MS = 60000;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads as the fleet does (until a read comes short), each whole frame's
// body to onBody. False when the tool closed the connection.
template <typename OnBody>
bool readFrames(int fd, std::vector<char>& buffer, FrameScanner& scanner, OnBody&& onBody) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // Zero bytes means the tool closed the socket. EAGAIN means the socket is drained, which
        // counts as success, and EINTR ends this read the same way.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (n < 0) {
            return true;
        }
        scanner.feed(buffer.data(), static_cast<std::size_t>(n), [&](std::string_view body) {
            onBody(body);
            return true;
        });
        // A read that fills the buffer may leave more waiting, so the loop reads again. A shorter
        // read means the socket is empty.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return true;
        }
    }
}

}  // namespace

Receivers::~Receivers() {
    for (const Receiver& receiver : all_) {
        net::close(receiver.fd);
    }
}

bool Receivers::add(int fd) {
    // A negative fd from a failed connect is handled here too, which lets callers pass connect
    // results straight in.
    if (fd < 0 || !poller_.ok() || !poller_.add(fd, Poller::READ)) {
        std::perror("connect");
        net::close(fd);
        return false;
    }
    // byFd_ grows to fd + 1 so that read can map a ready fd to its index in all_.
    byFd_.resize(std::max(byFd_.size(), static_cast<std::size_t>(fd) + 1));
    byFd_[static_cast<std::size_t>(fd)] = all_.size();
    all_.push_back({fd, 0, {}});
    return true;
}

template <typename OnFrame>
bool Receivers::read(int timeoutMs, OnFrame&& onFrame) {
    if (!poller_.wait(timeoutMs, ready_)) {
        return false;
    }
    for (const Poller::Event& event : ready_) {
        const std::size_t index = byFd_[static_cast<std::size_t>(event.fd)];
        Receiver& receiver = all_[index];
        // One timestamp per receiver's wake-up, so every frame drained in that read shares its
        // time.
        const Clock::time_point readAt = Clock::now();
        if (!readFrames(receiver.fd, buffer_, receiver.scanner, [&](std::string_view body) {
                // The post-increment numbers each receiver's frames 0, 1, 2, and so on.
                onFrame(index, body, receiver.frames++, readAt);
            })) {
            std::fprintf(stderr, "tintbeacon_raw_fanout closed a receiver\n");
            return false;
        }
    }
    return true;
}

FanoutFloor::~FanoutFloor() {
    // Closes the sender, stops the tool, then removes the scratch directory with errors ignored.
    net::close(sender_);
    tool_.stop(SIGTERM);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

int FanoutFloor::startTool(const std::vector<std::string>& args) {
    dir_ = scratchDirectory("tintbeacon-fanout");
    if (dir_.empty() || !tool_.start(binPath("tintbeacon_raw_fanout"), args, dir_.string(),
                                     (dir_ / "out").string(), (dir_ / "err").string())) {
        std::fprintf(stderr, "tintbeacon_raw_fanout did not start\n");
        return 0;
    }
    // The port is read from the tool's captured standard output. On timeout it is 0 and the tool's
    // error output is printed.
    const int port = awaitListeningPort(dir_ / "out", READY_TIMEOUT_MS);
    if (port == 0) {
        std::fprintf(stderr, "tintbeacon_raw_fanout did not get ready: %s\n",
                     readWholeFile(dir_ / "err").c_str());
    }
    return port;
}

bool FanoutFloor::start(std::size_t receivers, const std::vector<std::string>& frameOptions) {
    // One connection more than the receivers, for the sender.
    std::vector<std::string> args = {"--connections", std::to_string(receivers + 1)};
    args.insert(args.end(), frameOptions.begin(), frameOptions.end());
    const int port = startTool(args);
    sender_ = port == 0 ? -1 : net::connectBefore(net::LOOPBACK, port, READY_TIMEOUT_MS);
    // Stops at the first failed add, which then fails the count check below.
    while (sender_ >= 0 && receivers_.size() < receivers &&
           receivers_.add(net::connectBefore(net::LOOPBACK, port, READY_TIMEOUT_MS))) {
    }
    if (receivers_.size() < receivers || !awaitLine(dir_ / "out", "ready", READY_TIMEOUT_MS)) {
        std::fprintf(stderr, "tintbeacon_raw_fanout did not take every connection\n");
        return false;
    }
    return true;
}

bool FanoutFloor::trigger(const std::string& frames) {
    std::size_t sent = 0;
    while (sent < frames.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. EAGAIN and EINTR
        // retry at once.
        const ssize_t n = ::send(sender_, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return true;
}

double FanoutFloor::fanOutMs(int frame, int timeoutMs) {
    // round is this trigger's 1-based count, so a receiver's frame numbered round - 1 is this one.
    // For round 3, frame 2 matches and older frames do not.
    const long long round = ++rounds_;
    std::size_t remaining = receivers_.size();
    const auto start = Clock::now();
    if (!trigger(std::string(1, static_cast<char>(frame)))) {
        return -1;
    }
    while (remaining > 0 && millisSince(start) < timeoutMs) {
        if (!receivers_.read(10, [&](std::size_t, std::string_view, long long number,
                                     Clock::time_point) { remaining -= number + 1 == round; })) {
            return -1;
        }
    }
    return remaining == 0 ? millisSince(start) : -1;
}

FanoutFloor::Stream FanoutFloor::stream(int frame, int rate, double seconds, int drainMs) {
    Stream result;
    // For example, rate 100 for 2.5 seconds gives 250 lines.
    result.lines = static_cast<long long>(rate * seconds);
    // Frames are numbered across calls, so number - first is the line's index within this stream.
    const long long first = rounds_;
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(result.lines));
    auto onFrame = [&](std::size_t, std::string_view, long long number, Clock::time_point readAt) {
        const long long line = number - first;
        // Frames from earlier calls fall outside 0..lines and are ignored.
        if (line >= 0 && line < result.lines) {
            ++result.copies;
            result.latency.add(
                std::chrono::duration<double, std::milli>(readAt - sentAt[line]).count());
        }
    };
    const auto start = Clock::now();
    long long said = 0;
    bool ok = true;
    while (said < result.lines && ok) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // due is the lines whose time has come plus one, capped at lines. At elapsed 0 it is 1,
        // and at 0.5 s with rate 100 it is 51.
        const long long due = std::min(result.lines, static_cast<long long>(elapsed * rate) + 1);
        const auto now = Clock::now();
        for (long long line = said; line < due; ++line) {
            // Lines triggered in the same batch share one send time.
            sentAt[static_cast<std::size_t>(line)] = now;
        }
        ok = trigger(std::string(static_cast<std::size_t>(due - said), static_cast<char>(frame))) &&
             receivers_.read(1, onFrame);
        said = due;
    }
    // Advances by the lines actually triggered, so the next call's first lines up with the tool's
    // numbering.
    rounds_ += said;
    const long long expected = result.lines * static_cast<long long>(receivers_.size());
    const auto drainUntil = Clock::now() + std::chrono::milliseconds(drainMs);
    // After sending, reads on until every receiver has every line or drainMs passes, so late
    // copies still count.
    while (ok && result.copies < expected && Clock::now() < drainUntil) {
        ok = receivers_.read(10, onFrame);
    }
    return result;
}

double FanoutFloor::joinSeconds(std::size_t avatars, const std::string& name, int timeoutMs) {
    const int port = startTool({"--join", name});
    Receivers joiners;
    std::vector<int> replies;
    std::size_t joining = 0, joined = 0;
    bool failed = port == 0;
    const auto start = Clock::now();
    while (joined < avatars && !failed && millisSince(start) < timeoutMs) {
        // Keeps at most JOINS_IN_FLIGHT connections joining at once. replies gains one entry per
        // add, so its index matches the receiver index read reports.
        while (joiners.size() < avatars && joining < AvatarFleet::JOINS_IN_FLIGHT && !failed) {
            failed = !joiners.add(net::startConnect(net::LOOPBACK, port));
            replies.push_back(0);
            ++joining;
        }
        failed = failed || !joiners.read(100, [&](std::size_t i, std::string_view body, long long,
                                                  Clock::time_point) {
            // The fourth Reply on a connection counts as its join, which frees a slot for the next
            // connect.
            if (bodyType(body) == wire::MessageType::Reply && ++replies[i] == 4) {
                --joining;
                ++joined;
            }
        });
    }
    if (joined < avatars) {
        std::fprintf(stderr, "the raw join did not finish (%zu of %zu)\n", joined, avatars);
        return -1;
    }
    return millisSince(start) / 1000.0;
}
