#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/standard_output.h"

bool writeStandardOutput(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone else made the description non-blocking: wait for room.
            pollfd room{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&room, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

std::size_t tryWriteStandardOutput(const char* data, std::size_t size) {
    // Room shown by poll is room for PIPE_BUF bytes at least: a pipe, a
    // socket or a terminal that shows it takes such a write without waiting.
    // A file has no reader to wait for, and needs no asking.
    static const bool file = [] {
        struct stat status {};
        return ::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
    }();
    if (size > PIPE_BUF) {
        return 0;
    }
    if (!file) {
        pollfd room{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0 ||
            (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return 0;
        }
    }
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
