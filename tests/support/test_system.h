#pragma once

// What the tests need of the system where platforms differ.

#include <cstdint>
#include <string>

void setEnvironmentVariable(const std::string& name, const std::string& value);
void unsetEnvironmentVariable(const std::string& name);

// True where files carry POSIX permission bits (0600 and the like); Windows
// keeps permissions in access lists that these bits do not show.
extern const bool FILES_HAVE_POSIX_MODES;

// True where a file removed while another program holds it open keeps its
// name (and its content) until that program closes it: Wine, which the
// Windows tests run under, does so; Linux removes the name at once, and so
// does Windows itself (or it refuses to open the name, the file's deletion
// pending, which the bot's log takes as moved).
extern const bool HELD_FILES_OUTLIVE_REMOVAL;

// Opens the file as another program may hold it (an editor that lets others
// read it only), so that writing or replacing it fails while it is held.
// Returns what releaseHeldFile takes, or 0 where a file cannot be held so
// (POSIX has no such hold).
std::intptr_t holdFileAgainstWriters(const std::string& path);
void releaseHeldFile(std::intptr_t held);

// Makes the writes of this process (pid 0) or another past `bytes` of a
// file fail, part of a write taken up to the limit, as on a full disk: the
// size limit of ulimit -f (a limit below 0 lifts it; this process ignores
// its signal, as the bot does). False where there is no such limit
// (Windows).
bool limitFileSize(long long bytes, int pid = 0);
