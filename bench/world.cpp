/*
 * Runs the scenarios' shared set-up and measurement: it starts the world server and, unless told
 * not to, a relay as child processes in a scratch directory, then waits for each to be ready by
 * polling their output files. `RealWorld::start` must succeed before its port or pids mean
 * anything, and the destructor stops both children and removes the directory. `LineCounter`
 * numbers lines, so `startStep` must come before `say`, and the fleet's `onReceived` stamps the
 * read time that `onConsole` and `onChat` then pass to `count`. The remaining functions read
 * output files and `/proc` for ports, memory and CPU time.
 */
#include "world.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

namespace {

constexpr int READY_TIMEOUT_MS = 10000;
constexpr int POLL_MS = 10;

// The line holding `text`, once it is whole; empty before.
std::string awaitWholeLine(const std::filesystem::path& path, const std::string& text,
                           int timeoutMs) {
    // `waited` counts only the sleeps, so the real wait also includes each reread of the whole
    // file; with the 10000 ms timeout there are up to 1001 reads.
    for (int waited = 0; waited <= timeoutMs; waited += POLL_MS) {
        const std::string contents = readWholeFile(path);
        const std::size_t at = contents.find(text);
        // When `at` is npos this find also returns npos, so the one check below covers a missing
        // text and a line not yet ended.
        const std::size_t end = contents.find('\n', at);
        if (at != std::string::npos && end != std::string::npos) {
            // For "a\nlistening on h:4000\n", `at` is 2 and `begin` is 1, so the line returned
            // starts at 2 and drops its newline.
            const std::size_t begin = contents.rfind('\n', at);
            const std::size_t first = begin == std::string::npos ? 0 : begin + 1;
            return contents.substr(first, end - first);
        }
        ::usleep(POLL_MS * 1000);
    }
    return "";
}

// Takes the hard limit of open files: every avatar is a socket.
void raiseFileLimit() {
    rlimit limit{};
    // Only the soft limit is raised, up to the hard one, and a failure is ignored.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

std::filesystem::path scratchDirectory(const std::string& prefix) {
    std::string pattern = "/tmp/";
    pattern.append(prefix).append("-XXXXXX");
    // mkdtemp fills in the X's in place, so `pattern` then names the directory it made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    return pattern;
}

std::string binPath(const std::string& program) {
    return std::string(TINTBEACON_BIN_DIR) + "/" + program;
}

RealWorld::~RealWorld() {
    // The directory is removed only after both children are stopped, and any removal error is
    // ignored; `dir_` is empty when start never made one.
    relay_.stop(SIGTERM);
    world_.stop(SIGTERM);
    if (keep_) {
        std::fprintf(stderr, "files kept in %s\n", dir_.c_str());
    } else if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool RealWorld::start(std::size_t maxClients, Relay relay, bool publicLimits) {
    raiseFileLimit();
    ::signal(SIGPIPE, SIG_IGN);
    dir_ = scratchDirectory("tintbeacon-bench");
    if (dir_.empty()) {
        return false;
    }
    // Port 0 makes the system choose a free port, which is read back from world.out below.
    std::vector<std::string> args = {
        "--listen",      "127.0.0.1:0",
        "--max-clients", std::to_string(maxClients),
        "--citizen",     "1:bench:bot",
        "--citizen",     std::to_string(SPEAKER_CITIZEN) + ":" + SPEAKER_PASSWORD};
    if (!publicLimits) {
        args.insert(args.end(),
                    {"--chat-rate", "0", "--exempt", "127.0.0.1", "--reserved-places", "16"});
    }
    // Caller options come last, after the defaults above.
    args.insert(args.end(), worldOptions.begin(), worldOptions.end());
    if (!world_.start(binPath("tintbeacon-world"), args, dir_.string(),
                      (dir_ / "world.out").string(), (dir_ / "world.log").string())) {
        std::fprintf(stderr, "the world server did not start\n");
        return false;
    }
    // 0 means the world printed no "listening on" line in time or its port did not parse.
    port_ = awaitListeningPort(dir_ / "world.out", READY_TIMEOUT_MS);
    if (port_ == 0) {
        std::fprintf(stderr, "the world server did not get ready\n");
        return false;
    }
    if (relay == Relay::None) {
        return true;
    }
    // `relayPath` can point the relay at another port built from the world's; without it the relay
    // connects to the world itself.
    std::ofstream(dir_ / "address.txt") << "127.0.0.1\n"
                                        << (relayPath ? relayPath(port_) : port_) << "\n";
    std::ofstream(dir_ / "home.txt") << "welcome\n0N 0W\n";
    std::ofstream(dir_ / "account.txt") << "1\nbench\nyes\n0.4\n";
    const std::string program = relay == Relay::Bot ? "tintbeacon" : "tintbeacon_relay_floor_bot";
    if (!relay_.start(binPath(program), {}, dir_.string(), (dir_ / "bot.out").string(),
                      (dir_ / "bot.err").string(), {"LC_ALL=C.UTF-8"})) {
        std::fprintf(stderr, "%s did not start\n", program.c_str());
        return false;
    }
    return true;
}

bool RealWorld::awaitBot(int timeoutMs) const {
    return awaitLine(dir_ / "world.log", "citizen 1, bot", timeoutMs);
}

bool joinSpeakersAndListeners(AvatarFleet& fleet, int port, int speakers, int listeners,
                              bool citizenSpeakers) {
    // Speakers take the first slots, so members below `speakers` are speakers, which `LineCounter`
    // relies on to skip their own lines.
    std::vector<AvatarLogin> logins(static_cast<std::size_t>(speakers + listeners));
    for (int i = 0; i < speakers + listeners; ++i) {
        AvatarLogin& login = logins[static_cast<std::size_t>(i)];
        login.port = port;
        if (i < speakers) {
            // One speaker is named "Speaker" and several are "Speaker0", "Speaker1" and so on,
            // matching the name the throughput scenario expects.
            login.name = "Speaker" + (speakers > 1 ? std::to_string(i) : "");
            if (citizenSpeakers) {
                login.citizen = RealWorld::SPEAKER_CITIZEN;
                login.password = RealWorld::SPEAKER_PASSWORD;
            }
        } else {
            const int n = i - speakers;
            login.name = "Listener" + std::to_string(n);
            // Listeners lie on a grid 100 wide at steps of 100; listener 250 gets 55000 and 200 as
            // its first and third coordinates.
            login.position = Position{50000 + n % 100 * 100, 0, n / 100 * 100};
        }
    }
    fleet.join(logins);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        if (!fleet.joined(i)) {
            std::fprintf(stderr, "avatar %zu could not join (reason %d)\n", i, fleet.joinCode(i));
            return false;
        }
    }
    return true;
}

void LineCounter::startStep(long long first, std::size_t lines, bool histogram) {
    first_ = first;
    histogram_ = histogram;
    // `next_` moves past this step's numbers and never backwards, so `nextLine()` never reuses
    // one: first 1 with 1000 lines gives 1001.
    next_ = std::max(next_, first + static_cast<long long>(lines));
    // Resetting every tally means copies of earlier steps, numbered below `first_`, are dropped by
    // `count`.
    sentAt_.assign(lines, Clock::time_point{});
    copies_ = 0;
    latency_ = LatencyHistogram{};
    slowestMs_ = 0;
}

int LineCounter::say(AvatarFleet& fleet, std::size_t speaker, const std::string& text,
                     long long line, bool broadcast) {
    // `line` must lie within the current step's range. The time is taken before sending, so
    // latency includes the send.
    sentAt_[static_cast<std::size_t>(line - first_)] = Clock::now();
    broadcast_ = broadcast;
    // The number follows the text directly, so `count` can read it back as the trailing digits.
    const std::string said = text + std::to_string(line);
    return broadcast ? fleet.broadcast(speaker, said) : fleet.say(speaker, said);
}

double LineCounter::time(AvatarFleet& fleet, const std::string& text, bool broadcast,
                         int timeoutMs) {
    const long long line = next_;
    // A one-line step without the histogram; `slowestMs_` alone gives the time of the last
    // listener.
    startStep(line, 1, false);
    if (say(fleet, 0, text, line, broadcast) != SDK_OK) {
        return -1;
    }
    const long long listeners = static_cast<long long>(fleet.size() - speakers_);
    for (const long long deadline = nowMs() + timeoutMs;
         copies_ < listeners && !lost_ && nowMs() < deadline;) {
        fleet.turn(10);
    }
    // -1 when the line could not be said, did not reach every listener before the deadline, or a
    // member was lost.
    return copies_ < listeners ? -1 : slowestMs_;
}

bool LineCounter::warmUp(AvatarFleet& fleet) {
    for (int attempt = 0; attempt < 30; ++attempt) {
        // Each attempt takes a fresh number, so a late copy of an earlier attempt falls below
        // `first_` and is ignored; the 500 ms afterwards lets stragglers arrive.
        if (time(fleet, "warm up ", false, 5000) >= 0) {
            serveFor(fleet, 500);
            return true;
        }
    }
    std::fprintf(stderr, "the warm-up line did not reach every listener\n");
    return false;
}

void LineCounter::onConsole(std::size_t member, std::string_view text) {
    const std::size_t tab = text.find('\t');
    // Only the text after the first tab is counted, matching the `relayedText` form "name:\tsaid".
    if (!broadcast_ && tab != std::string_view::npos) {
        count(member, text.substr(tab + 1));
    }
}

void LineCounter::onChat(std::size_t member, const ChatView& chat) {
    // Only chat of type 1 is counted, and only while the line was broadcast.
    if (broadcast_ && chat.chatType == 1) {
        count(member, chat.text);
    }
}

void LineCounter::count(std::size_t member, std::string_view text) {
    // For "warm up 12" the last non-digit is at 7, so digits start at 8. When the whole text is
    // digits, npos plus 1 wraps to 0; a text with no trailing digits gives an empty range that
    // `from_chars` rejects.
    const std::size_t digits = text.find_last_not_of("0123456789") + 1;
    long long line = 0;
    if (member < speakers_ ||
        std::from_chars(text.data() + digits, text.data() + text.size(), line).ec != std::errc{} ||
        line < first_ || line - first_ >= static_cast<long long>(sentAt_.size())) {
        return;  // a speaker's own, a late copy of an earlier step, or not a numbered line
    }
    // Timed to the read that brought the copy, stamped once in `onReceived`.
    const double ms = std::chrono::duration<double, std::milli>(
                          readAt_ - sentAt_[static_cast<std::size_t>(line - first_)])
                          .count();
    ++copies_;
    if (histogram_) {
        latency_.add(ms);
    }
    // The slowest copy is tracked even when the histogram is off, which is what `time` reports.
    slowestMs_ = std::max(slowestMs_, ms);
}

void serveFor(AvatarFleet& fleet, int ms) {
    const long long until = nowMs() + ms;
    while (nowMs() < until) {
        fleet.turn(10);
    }
}

long long countOf(const std::string& text, const std::string& what) {
    long long found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++found;
    }
    return found;
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file leaves the stream failed, which yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool awaitLine(const std::filesystem::path& path, const std::string& text, int timeoutMs) {
    return !awaitWholeLine(path, text, timeoutMs).empty();
}

int awaitListeningPort(const std::filesystem::path& path, int timeoutMs) {
    const std::string line = awaitWholeLine(path, "listening on ", timeoutMs);
    const std::size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

long long statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // Matching the name with its colon keeps "VmRSS" from matching a longer field name; atoll
        // skips the spaces and stops at " kB".
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::atoll(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

double cpuSeconds(pid_t pid) {
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // The command name may hold spaces: the fields go on after its ')'.
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) {
        fields >> skip;
    }
    long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long long onCpuNanoseconds(pid_t pid) {
    // Every thread counts: the bot writes its standard output from a thread
    // of its own, and that work is part of what a line costs.
    long long onCpu = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With an error code, a process that is gone yields no entries and a total of 0; the first
    // number in each thread's schedstat is its time on a CPU in nanoseconds.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        long long threadNs = 0;
        if (in >> threadNs) {
            onCpu += threadNs;
        }
    }
    return onCpu;
}

double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // User and system time are added together, then the seconds and microseconds are combined.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
