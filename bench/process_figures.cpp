/*
 * Reads figures about a process from its /proc files and from getrusage, and raises this process's
 * open-file limit; no function here shares state with another.
 */
#include "process_figures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_output.h"

long long statusKb(pid_t pid, const std::string& field) {
    return procField(pid, "status", field);
}

long long procField(pid_t pid, const std::string& file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        // A line counts only when the field name is followed at once by a colon, so "VmRSS"
        // matches "VmRSS:    5120 kB", and atoll, skipping the blanks and stopping at " kB", gives
        // 5120.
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
    // Starting 2 past the ')' puts the stream at field 3, the state; eleven skips leave utime and
    // stime, fields 14 and 15, in clock ticks.
    for (int i = 3; i < 14; ++i) {
        fields >> skip;
    }
    long long user = 0, system = 0;
    fields >> user >> system;
    // For example 250 ticks at 100 ticks a second give 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long long onCpuNanoseconds(pid_t pid) {
    // Every thread counts: the bot writes its standard output from a thread
    // of its own, and that work is part of what a line costs.
    long long onCpu = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        long long threadNs = 0;
        // The first number of schedstat is the thread's time on a CPU; an unreadable file adds
        // nothing, and an unreadable task directory leaves 0.
        if (in >> threadNs) {
            onCpu += threadNs;
        }
    }
    return onCpu;
}

double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
