#pragma once

// The floor beside a scenario's time: `tintbeacon_raw_fanout`, a child
// process, writes the same frames (or a join's bytes) to as many sockets with
// no world between, read here over loopback as the avatar fleet reads.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "avatar/frame_scan.h"
#include "e2e/child_process.h"
#include "latency_histogram.h"
#include "platform/poller.h"

// Connections to the tool, read as the fleet reads: until a read comes
// short, the frames of one wake-up timed together at its start.
class Receivers {
  public:
    using Clock = std::chrono::steady_clock;
    Receivers() = default;
    ~Receivers();
    Receivers(const Receivers&) = delete;
    Receivers& operator=(const Receivers&) = delete;

    // Watches a connected (or connecting) socket; false, closing it, if not.
    bool add(int fd);
    std::size_t size() const { return all_.size(); }
    // Reads every receiver ready within timeoutMs: onFrame(receiver, body,
    // its frame's number from 0, the read's start). False when one closed.
    template <typename OnFrame>
    bool read(int timeoutMs, OnFrame&& onFrame);

  private:
    struct Receiver {
        int fd = -1;
        long long frames = 0;
        FrameScanner scanner;
    };
    Poller poller_;
    std::vector<Receiver> all_;
    std::vector<std::size_t> byFd_;
    std::vector<char> buffer_ = std::vector<char>(256 * 1024);  // as the fleet reads
    std::vector<Poller::Event> ready_;
};

// The tool, in a scratch directory removed with it, and its receivers.
class FanoutFloor {
  public:
    FanoutFloor() = default;
    ~FanoutFloor();
    FanoutFloor(const FanoutFloor&) = delete;
    FanoutFloor& operator=(const FanoutFloor&) = delete;

    // Starts the tool with its frames (e.g. {"--console", TEXT}, numbered in
    // order), a sender and `receivers` receivers. False after a message.
    bool start(std::size_t receivers, const std::vector<std::string>& frameOptions);
    // Frame `frame` to every receiver once: the ms until the last has it, or -1.
    double fanOutMs(int frame, int timeoutMs);

    struct Stream {
        long long lines = 0;
        long long copies = 0;      // received, of lines * receivers
        LatencyHistogram latency;  // of every copy, from its line's sending
    };
    // Frame `frame` at `rate` a second for `seconds`, then drainMs more reading.
    Stream stream(int frame, int rate, double seconds, int drainMs);

    // The tool started with --join NAME, taken by `avatars` connections, as
    // many at once as the fleet joins: the seconds until every one has its
    // fourth reply, as the fleet counts a join, or -1.
    double joinSeconds(std::size_t avatars, const std::string& name, int timeoutMs);

  private:
    int startTool(const std::vector<std::string>& args);  // its port, or 0 after a message
    bool trigger(const std::string& frames);

    std::filesystem::path dir_;
    ChildProcess tool_;
    int sender_ = -1;
    Receivers receivers_;
    long long rounds_ = 0;  // frames written to every receiver so far
};
