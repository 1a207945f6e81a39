/*
 * Carries out the socket calls of platform/net.h on POSIX with IPv4 TCP sockets, using descriptors
 * as they are. Every socket made here is close-on-exec, and sends pass MSG_NOSIGNAL so that a
 * closed peer gives an error rather than a signal. Setup calls that fail return -1 with errno
 * kept, so lastError() names the cause even after abandon() closes a half-built socket. Send and
 * receive retry on EINTR and report a would-block as AGAIN, any other failure as FAILED.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net.h"
#include "platform/net_seam.h"

namespace net {

namespace {

sockaddr_in socketAddress(std::uint32_t address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    return result;
}

// Closes a socket that failed to be set up, keeping the reason of the failure.
int abandon(int fd) {
    // close() may itself set errno, so the cause of the earlier failure is saved and put back.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

// A count of 0 or more is passed through; -1 becomes AGAIN when the socket would block, else
// FAILED.
long outcome(ssize_t n) {
    if (n >= 0) {
        return static_cast<long>(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? AGAIN : FAILED;
}

}  // namespace

bool start() {
    return true;  // MSG_NOSIGNAL keeps SIGPIPE away from every send
}

std::string lastError() {
    return std::strerror(errno);
}

void close(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void setNoDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Turns keepalive on, then sets the idle time before the first probe, the gap between probes and
// how many unanswered probes end the connection.
void setKeepAlive(int fd, int idleSeconds, int intervalSeconds, int count) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void setSendBuffer(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void setReceiveBuffer(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
void setReceiveTimeout(int fd, int milliseconds) {
    timeval patience{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}

// The unread byte count, or 0 when the query fails.
std::size_t bytesWaiting(int fd) {
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0 ? static_cast<std::size_t>(unread) : 0;
}

long send(int fd, const void* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::send(fd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return outcome(n);
}

long receive(int fd, void* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return outcome(n);
}

// At most MAX_PIECES pieces go in one sendmsg; the bytes sent can be fewer than the pieces hold.
long sendPieces(int fd, const Piece* pieces, int count) {
    iovec vectors[MAX_PIECES];
    const int used = count < MAX_PIECES ? count : MAX_PIECES;
    for (int i = 0; i < used; ++i) {
        vectors[i].iov_base = const_cast<char*>(pieces[i].data);
        vectors[i].iov_len = pieces[i].size;
    }
    msghdr header{};
    header.msg_iov = vectors;
    header.msg_iovlen = static_cast<std::size_t>(used);
    ssize_t n;
    do {
        n = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return outcome(n);
}

void shutdownSending(int fd) {
    ::shutdown(fd, SHUT_WR);
}

// A negative timeout polls once without waiting.
bool waitWritable(int fd, int timeoutMs) {
    pollfd waiting{fd, POLLOUT, 0};
    return ::poll(&waiting, 1, timeoutMs < 0 ? 0 : timeoutMs) == 1;
}

void closeKeepingError(int fd) {
    abandon(fd);
}

int connectBlocking(std::uint32_t address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const sockaddr_in target = socketAddress(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        return abandon(fd);
    }
    return fd;
}

int startConnect(std::uint32_t address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int on = 1;
    const sockaddr_in target = socketAddress(address, port);
    // EINPROGRESS is the normal answer of a non-blocking connect still under way; waitWritable and
    // pendingError tell later how it ended.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
         errno != EINPROGRESS)) {
        return abandon(fd);
    }
    return fd;
}

// 0 when the connect succeeded, else its error, also copied into errno so lastError() reports it;
// a failed query gives its own errno.
int pendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    if (error != 0) {
        errno = error;
    }
    return error;
}

int listenOn(std::uint32_t address, int port, int backlog, int receiveBufferBytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // SO_REUSEADDR lets a restarted program bind the port while old connections on it are still
    // closing.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before bind and listen, so the size is in place before any connection arrives.
    if (receiveBufferBytes > 0) {
        setReceiveBuffer(fd, receiveBufferBytes);
    }
    const sockaddr_in local = socketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, backlog) != 0) {
        return abandon(fd);
    }
    return fd;
}

// With port 0 given to listenOn, this is the port the system chose; 0 when it cannot be read.
int localPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

int accept(int listener, bool nonBlocking, std::string* peer) {
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&remote), &length,
                             SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
    if (fd < 0) {
        // Running out of descriptors gets its own answer, OUT_OF_DESCRIPTORS, apart from other
        // failures.
        return errno == EMFILE || errno == ENFILE ? OUT_OF_DESCRIPTORS : -1;
    }
    if (peer != nullptr) {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &remote.sin_addr, text, sizeof text);
        *peer = std::string(text) + ":" + std::to_string(ntohs(remote.sin_port));
    }
    return fd;
}

// Holds one descriptor of the process's limit open; releaseDescriptor gives it back.
int reserveDescriptor() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void releaseDescriptor(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool socketPair(int ends[2], int bufferBytes) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    if (bufferBytes > 0) {
        for (int i = 0; i < 2; ++i) {
            setSendBuffer(ends[i], bufferBytes);
            setReceiveBuffer(ends[i], bufferBytes);
        }
    }
    return true;
}

// Only the first MAX_POLL_ENTRIES entries are polled and updated.
int poll(PollEntry* entries, int count, int timeoutMs) {
    pollfd fds[MAX_POLL_ENTRIES];
    const int used = count < MAX_POLL_ENTRIES ? count : MAX_POLL_ENTRIES;
    for (int i = 0; i < used; ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = static_cast<short>((entries[i].wantRead ? POLLIN : 0) |
                                           (entries[i].wantWrite ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    const int n = ::poll(used > 0 ? fds : nullptr, static_cast<nfds_t>(used), timeoutMs);
    for (int i = 0; i < used; ++i) {
        const short got = n > 0 ? fds[i].revents : 0;
        // Hang-up, error and a bad descriptor count as readable so the reader meets the end or the
        // error; an error also counts as writable; a timeout or failure leaves every flag false.
        entries[i].readable = (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        entries[i].writable = (got & (POLLOUT | POLLERR)) != 0;
    }
    // An interrupted wait reports no ready entries rather than a failure.
    if (n < 0) {
        return errno == EINTR ? 0 : -1;
    }
    return n;
}

}  // namespace net
