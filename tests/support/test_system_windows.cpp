/*
 * Implements the system helpers on Windows: the environment through _putenv_s, and a hold as a
 * handle opened for reading that shares reading only, so other openers cannot write to the file,
 * replace it or delete it while it is held.
 */
#include "support/test_system.h"

#include <windows.h>

#include <cstdlib>

void setEnvironmentVariable(const std::string& name, const std::string& value) {
    ::_putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void unsetEnvironmentVariable(const std::string& name) {
    ::_putenv_s(name.c_str(), "");
}

extern const bool HELD_FILES_OUTLIVE_REMOVAL = true;

extern const bool FILES_HAVE_POSIX_MODES = false;

std::intptr_t holdFileAgainstWriters(const std::string& path) {
    // OPEN_ALWAYS creates the file when it does not exist yet.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // The handle travels as an integer; 0 means the open failed, and releaseHeldFile ignores it.
    return file == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<std::intptr_t>(file);
}

void releaseHeldFile(std::intptr_t held) {
    if (held != 0) {
        ::CloseHandle(reinterpret_cast<HANDLE>(held));
    }
}

// There is no size limit here, so callers skip cases that need one.
bool limitFileSize(long long, int) {
    return false;
}
