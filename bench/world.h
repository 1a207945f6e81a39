#pragma once

// The one set-up of every benchmark of the real programs: the world server
// `tintbeacon-world` and a relay (the bot `tintbeacon`, or the floor relay
// `tintbeacon_relay_floor_bot`) as child processes in a scratch directory
// removed afterwards, the benchmark's avatars (an AvatarFleet) joining over
// TCP like anyone else; and what the benchmarks read about those processes.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "avatar/avatar_fleet.h"
#include "e2e/child_process.h"
#include "latency_histogram.h"

// What stands at 0N 0W and relays: the real bot, the least a relay can do
// (read the same files in their directory), or nothing.
enum class Relay { Bot, Floor, None };

class RealWorld {
  public:
    // The bot logs in as citizen 1; speakers that broadcast, as this one.
    static constexpr int SPEAKER_CITIZEN = 2;
    static constexpr const char* SPEAKER_PASSWORD = "speak";

    RealWorld() = default;
    ~RealWorld();
    RealWorld(const RealWorld&) = delete;
    RealWorld& operator=(const RealWorld&) = delete;

    // Starts the world on a free port, taking maxClients connections, then
    // the relay at 0N 0W. With `publicLimits` the world keeps every limit a
    // public world has; otherwise its flood limit and its limits per address
    // are off (every avatar comes from 127.0.0.1) and 16 places are kept for
    // citizens. False with a message on standard error when either fails.
    bool start(std::size_t maxClients, Relay relay = Relay::Bot, bool publicLimits = false);
    // Before start: another world program (another build's), more options.
    void runWorld(std::string program, std::vector<std::string> extra) {
        program_ = std::move(program);
        extra_ = std::move(extra);
    }
    // The scratch directory: the bot's files (chat.txt), the logs
    // (world.out, world.log, bot.err).
    const std::filesystem::path& dir() const { return dir_; }
    void keep() { keep_ = true; }  // leaves the directory in place
    // Before start: the relay connects to the port this gives for the
    // world's (a proxy's, say).
    void routeRelay(std::function<int(int worldPort)> path) { path_ = std::move(path); }
    // Waits until the world logs the bot's login.
    bool awaitBot(int timeoutMs) const;

    int port() const { return port_; }
    pid_t worldPid() const { return world_.pid(); }
    pid_t relayPid() const { return relay_.pid(); }

  private:
    std::filesystem::path dir_;
    ChildProcess world_;
    ChildProcess relay_;
    int port_ = 0;
    bool keep_ = false;
    std::function<int(int)> path_;
    std::string program_;
    std::vector<std::string> extra_;
};

// K speakers beside the relay (citizens that may broadcast, when asked) and
// N listeners beyond relay distance, a little apart; joins them all. False
// with a message when one did not join.
bool joinSpeakersAndListeners(AvatarFleet& fleet, int port, int speakers, int listeners,
                              bool citizenSpeakers = false);

// Counts and times the copies of numbered lines at the listeners (the
// members after the speakers): a line's text ends in its number, and a copy
// is its console message as the relay sends it or its broadcast (chat type
// 1). A copy is timed from its line's sending to the read that brought it:
// one look at the clock per read, not per copy, which at tens of millions of
// copies a second would cost the listeners more than their reading.
class LineCounter : public FleetObserver {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LineCounter(std::size_t speakers = 1) : speakers_(speakers) {}

    // The lines numbered from `first`, `lines` of them, are counted from
    // now; copies of others are not. Their latencies go into latency()
    // when asked (its first sample clears a few megabytes).
    void startStep(long long first, std::size_t lines, bool histogram = true);
    // Member `speaker` says (or broadcasts) `text` and the line's number;
    // the fleet's code. A line the world does not take counts nonetheless:
    // its copies never come.
    int say(AvatarFleet& fleet, std::size_t speaker, const std::string& text, long long line,
            bool broadcast = false);
    long long nextLine() const { return next_; }  // the first not said yet
    long long copies() const { return copies_; }
    const LatencyHistogram& latency() const { return latency_; }
    bool lost() const { return lost_; }

    // Member 0 says (or broadcasts) `text` and a number of its own; the
    // milliseconds until every listener had it, or -1.
    double time(AvatarFleet& fleet, const std::string& text, bool broadcast, int timeoutMs);
    // Lines until one reaches everyone: the relay then knows every listener.
    bool warmUp(AvatarFleet& fleet);

    void onReceived(std::size_t) override { readAt_ = Clock::now(); }
    void onConsole(std::size_t member, std::string_view text) override;
    void onChat(std::size_t member, const ChatView& chat) override;
    void onLost(std::size_t) override { lost_ = true; }

  private:
    void count(std::size_t member, std::string_view text);
    std::size_t speakers_;
    long long first_ = 0, next_ = 1;
    std::vector<Clock::time_point> sentAt_;
    Clock::time_point readAt_;
    long long copies_ = 0;
    LatencyHistogram latency_;
    double slowestMs_ = 0;
    bool histogram_ = true;
    bool broadcast_ = false;
    bool lost_ = false;
};

// An observer that hears nothing but the members it lost.
class QuietObserver : public FleetObserver {
  public:
    void onConsole(std::size_t, std::string_view) override {}
    void onLost(std::size_t) override { ++lost; }
    int lost = 0;
};

// How often `what` stands in `text`, not overlapping.
long long countOf(const std::string& text, const std::string& what);

// The relayed form of a line said by `name`, as listeners receive it.
inline std::string relayedText(const std::string& name, const std::string& said) {
    std::string text = name;
    return text.append(":\t").append(said);
}
// Turns the fleet for `ms`, reading what is still on its way.
void serveFor(AvatarFleet& fleet, int ms);

// What child programs print, read from the file it goes to: the whole file
// (empty when unreadable); a wait for a whole line holding `text`; the port
// of a "listening on HOST:PORT" line, or 0.
std::string readWholeFile(const std::filesystem::path& path);
bool awaitLine(const std::filesystem::path& path, const std::string& text, int timeoutMs);
int awaitListeningPort(const std::filesystem::path& path, int timeoutMs);

// /proc: a "name: value" field of /proc/PID/FILE or -1; a status field in kB
// (VmRSS, VmHWM); user and system CPU seconds; the scheduler's nanoseconds on
// a CPU of all its threads (finer than clock ticks); this process's CPU.
long long procField(pid_t pid, const std::string& file, const std::string& field);
long long statusKb(pid_t pid, const std::string& field);
double cpuSeconds(pid_t pid);
long long onCpuNanoseconds(pid_t pid);
double ownCpuSeconds();
// Takes the hard limit of open files: every avatar is a socket.
void raiseFileLimit();
