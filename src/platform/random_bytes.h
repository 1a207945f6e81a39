#pragma once

// Bytes from the operating system's source of randomness, fit for secrets
// (a session's token): never from a seeded generator of the program's own.

#include <cstddef>

// Fills `size` bytes at `out`; false when the system would not give them.
bool randomBytes(void* out, std::size_t size);
