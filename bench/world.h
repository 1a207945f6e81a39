#pragma once

// The one set-up of the scenarios: `tintbeacon-world` and a relay (the bot,
// or the floor relay) as child processes in a scratch directory, avatars of
// an AvatarFleet joining over loopback TCP; and what is read of them.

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

// What stands at 0N 0W and relays: the bot, the floor relay, or nothing.
enum class Relay { Bot, Floor, None };

// A new directory under /tmp named PREFIX-XXXXXX; empty (after a message)
// when it cannot be made.
std::filesystem::path scratchDirectory(const std::string& prefix);
// A program of this build.
std::string binPath(const std::string& program);

class RealWorld {
  public:
    // The bot logs in as citizen 1; speakers that broadcast, as this one.
    static constexpr int SPEAKER_CITIZEN = 2;
    static constexpr const char* SPEAKER_PASSWORD = "speak";

    RealWorld() = default;
    ~RealWorld();  // stops both; removes the directory unless kept
    RealWorld(const RealWorld&) = delete;
    RealWorld& operator=(const RealWorld&) = delete;

    // Starts the world on a free port for maxClients, then the relay. Without
    // publicLimits the chat rate and per-address limits are off (every avatar
    // is 127.0.0.1) and 16 places are kept for citizens. False after a
    // message when either fails.
    bool start(std::size_t maxClients, Relay relay = Relay::Bot, bool publicLimits = false);
    // Waits until the world logs the bot's login.
    bool awaitBot(int timeoutMs) const;
    // The bot's files and the logs: chat.txt, world.out, world.log, bot.err.
    const std::filesystem::path& dir() const { return dir_; }
    void keep() { keep_ = true; }  // leaves the directory, and says where
    int port() const { return port_; }
    pid_t worldPid() const { return world_.pid(); }
    pid_t relayPid() const { return relay_.pid(); }

    // Set before start: more options for the world; the port the relay
    // connects to, given the world's (a proxy's, say).
    std::vector<std::string> worldOptions;
    std::function<int(int worldPort)> relayPath;

  private:
    std::filesystem::path dir_;
    ChildProcess world_, relay_;
    int port_ = 0;
    bool keep_ = false;
};

// K speakers beside the relay (citizens that may broadcast, when asked) and
// N listeners beyond relay distance, joined. False after a message when one
// did not join.
bool joinSpeakersAndListeners(AvatarFleet& fleet, int port, int speakers, int listeners,
                              bool citizenSpeakers = false);

// Counts and times the copies of numbered lines at the listeners (members
// after the speakers): a line's text ends in its number; a copy is the
// relay's console message or, for a broadcast, the chat. A copy is timed
// from its line's sending to the read that brought it: one clock read per
// read, not per copy.
class LineCounter : public FleetObserver {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LineCounter(std::size_t speakers = 1) : speakers_(speakers) {}

    // Counts the `lines` lines numbered from `first`, from now; latencies
    // into latency() when asked.
    void startStep(long long first, std::size_t lines, bool histogram = true);
    // Member `speaker` says (or broadcasts) `text` and the line's number;
    // the fleet's code. A line the world refuses still counts: no copy comes.
    int say(AvatarFleet& fleet, std::size_t speaker, const std::string& text, long long line,
            bool broadcast = false);
    long long nextLine() const { return next_; }
    long long copies() const { return copies_; }
    const LatencyHistogram& latency() const { return latency_; }
    bool lost() const { return lost_; }

    // Member 0 says (or broadcasts) `text` and a number; the milliseconds
    // until every listener had it, or -1.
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
    bool histogram_ = true, broadcast_ = false, lost_ = false;
};

// Hears nothing but the members it lost.
class QuietObserver : public FleetObserver {
  public:
    void onConsole(std::size_t, std::string_view) override {}
    void onLost(std::size_t) override { ++lost; }
    int lost = 0;
};

// How often `what` stands in `text`, not overlapping.
long long countOf(const std::string& text, const std::string& what);
// A line said by `name` as the relay sends it to listeners.
inline std::string relayedText(const std::string& name, const std::string& said) {
    return name + ":\t" + said;
}
// Turns the fleet for `ms`.
void serveFor(AvatarFleet& fleet, int ms);

// A child's output file: all of it (empty when unreadable); a wait for a
// whole line holding `text`; the port of its "listening on HOST:PORT", or 0.
std::string readWholeFile(const std::filesystem::path& path);
bool awaitLine(const std::filesystem::path& path, const std::string& text, int timeoutMs);
int awaitListeningPort(const std::filesystem::path& path, int timeoutMs);

// From /proc: a number field of /proc/PID/status (VmRSS, VmHWM in kB), or -1;
// user and system CPU seconds; the scheduler's nanoseconds on a CPU of all
// its threads (finer than clock ticks); this process's CPU seconds.
long long statusField(pid_t pid, const std::string& field);
inline double statusMb(pid_t pid, const std::string& field) {
    return static_cast<double>(statusField(pid, field)) / 1024;
}
double cpuSeconds(pid_t pid);
long long onCpuNanoseconds(pid_t pid);
double ownCpuSeconds();
