/*
 * Keeps the stop and reopen callbacks in file-scope pointers that small signal handlers call, and
 * answers the other process requests with POSIX and Linux calls: rlimit, signal dispositions,
 * malloc_trim, usleep and a count of /proc/self/fd.
 */
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/process.h"

namespace {

// Set before the signal is installed, so a signal arriving right after already finds the handler;
// while null, the signal is caught and dropped.
void (*stopHandler)() = nullptr;
void (*reopenHandler)() = nullptr;

void onSignal(int) {
    if (stopHandler != nullptr) {
        stopHandler();
    }
}

void onHangUp(int) {
    if (reopenHandler != nullptr) {
        reopenHandler();
    }
}

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // Calls in progress carry on; the waits (poll, epoll_wait) return anyway.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void onStopRequest(void (*handler)(), bool hangUpToo) {
    stopHandler = handler;
    install(SIGINT, onSignal);
    install(SIGTERM, onSignal);
    if (hangUpToo) {
        install(SIGHUP, onSignal);
    }
}

// SIGHUP keeps whichever of this and onStopRequest with hangUpToo ran last, since each installs
// its own handler for it.
void onReopenRequest(void (*handler)()) {
    reopenHandler = handler;
    install(SIGHUP, onHangUp);
}

extern const bool HANG_UP_REREADS = true;

void raiseOpenFileLimit() {
    rlimit limit{};
    // Raises the soft limit only when it is below the hard one; if setrlimit fails, the old limit
    // stays.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void ignoreWriteSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void returnFreedMemory() {
    ::malloc_trim(0);
}

void sleepMs(int milliseconds) {
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

// When /proc/self/fd cannot be opened, the error stops the loop at once and 0 is returned.
std::size_t openHandleCount() {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}
