/*
 * Implements the system helpers on POSIX: the environment through setenv and unsetenv, no file
 * holds, and file size limits through prlimit's RLIMIT_FSIZE.
 */
#include "support/test_system.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

void setEnvironmentVariable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironmentVariable(const std::string& name) {
    ::unsetenv(name.c_str());
}

extern const bool HELD_FILES_OUTLIVE_REMOVAL = false;

extern const bool FILES_HAVE_POSIX_MODES = true;

std::intptr_t holdFileAgainstWriters(const std::string&) {
    return 0;
}

void releaseHeldFile(std::intptr_t) {}

bool limitFileSize(long long bytes, int pid) {
    // Ignoring SIGXFSZ here makes a write past the limit fail with an error instead of ending this
    // process.
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
    }
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) {
        return false;
    }
    // A negative size raises the soft limit to the hard one.
    limit.rlim_cur = bytes < 0 ? limit.rlim_max : static_cast<rlim_t>(bytes);
    return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}
