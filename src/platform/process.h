#pragma once

// What a program asks of its operating system besides files and sockets.

#include <cstddef>

// Calls `handler` when the program is asked to stop: on POSIX SIGINT and
// SIGTERM, and SIGHUP too with `hangUpToo`; on Windows the console's Ctrl-C,
// Ctrl-Break and close events (and the session's end). On POSIX the handler
// runs in a signal handler, on Windows in a thread of its own: it may only
// set an atomic flag or do what is safe from both.
void onStopRequest(void (*handler)(), bool hangUpToo);

// Calls `handler` when the program is asked to reopen its log or reread its
// configuration: on POSIX SIGHUP, by the convention of log rotation and of
// daemons (which then no longer stops the program); nothing on Windows,
// which has no such request. The handler runs as onStopRequest's does and
// may only set an atomic flag (and wake a loop).
void onReopenRequest(void (*handler)());

// Whether the system has the request above (SIGHUP), so that a program can
// tell the operator how to have its files read again.
extern const bool HANG_UP_REREADS;

// Takes the hard limit of open descriptors as the soft one, for programs
// that hold many sockets. Nothing where there is no such limit.
void raiseOpenFileLimit();

// A write to a closed socket or pipe, or past the file size limit (ulimit
// -f), fails instead of ending the process: the caller sees the error.
void ignoreWriteSignals();

// Gives memory the allocator holds free back to the system, where it can.
void returnFreedMemory();

void sleepMs(int milliseconds);

// How many descriptors (on Windows, handles) the process holds open, for
// checks that nothing leaks; 0 where the system does not tell.
std::size_t openHandleCount();
