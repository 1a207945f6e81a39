#pragma once

// For the POSIX side of the platform's file seams only.

#include <sys/types.h>

#include <string>

// Writes all the bytes at `offset` of the descriptor, going on after a
// signal or a short write; false (errno set) when they cannot all be written.
bool writeAllAt(int fd, const std::string& bytes, off_t offset);
