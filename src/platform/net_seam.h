#pragma once

// What each system's socket code gives net_common.cpp, which builds the
// calls of platform/net.h that are the same everywhere on top of it.

namespace net {

// True once the connecting socket polls writable within the timeout (a
// negative timeout: not at all); pendingError then tells how it went.
bool waitWritable(int fd, int timeoutMs);
// Closes the socket, leaving lastError() as it was.
void closeKeepingError(int fd);

}  // namespace net
