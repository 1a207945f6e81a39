// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <windows.h>
// clang-format on

#include <string>

#include "platform/net.h"
#include "platform/net_seam.h"

namespace net {

namespace {

SOCKET handleOf(int fd) {
    return static_cast<SOCKET>(fd);
}

// Socket handles keep their value when cut to 32 bits, so an int holds one.
int fdOf(SOCKET socket) {
    return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket);
}

// A socket is not handed down to the programs this one starts: a child that
// held a copy would keep the connection open after this process closed it,
// so that its peer never saw it end (what close-on-exec does elsewhere).
SOCKET notInherited(SOCKET socket) {
    if (socket != INVALID_SOCKET) {
        ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    }
    return socket;
}

sockaddr_in socketAddress(std::uint32_t address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(static_cast<u_short>(port));
    return result;
}

// Closes a socket that failed to be set up, keeping the reason of the failure.
int abandon(int fd) {
    // closesocket may overwrite the thread's last socket error, so the failure's code is saved and
    // restored.
    const int saved = ::WSAGetLastError();
    ::closesocket(handleOf(fd));
    ::WSASetLastError(saved);
    return -1;
}

// A count is passed through. A would-block, and also an interrupted call, which is not retried
// here, give AGAIN; other errors give FAILED.
long outcome(int n) {
    if (n != SOCKET_ERROR) {
        return n;
    }
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? AGAIN : FAILED;
}

// send and recv take an int length: a larger size is cut to 0x7fffffff, so one call moves at most
// that many bytes and reports it.
int clampedSize(std::size_t size) {
    return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

// FIONBIO with 1 makes the socket non-blocking, with 0 blocking.
bool setBlocking(int fd, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    return ::ioctlsocket(handleOf(fd), FIONBIO, &mode) == 0;
}

// start() runs first so that Winsock is set up before any socket is made; a failed start or socket
// call gives -1.
int newSocket() {
    if (!start()) {
        return -1;
    }
    return fdOf(notInherited(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
}

}  // namespace

// Winsock starts once, on the first call, in a static initialised a single time even across
// threads; its result is kept, so after a failure every later call returns false without trying
// again.
bool start() {
    static const bool started = [] {
        WSADATA data;
        const int error = ::WSAStartup(MAKEWORD(2, 2), &data);
        if (error != 0) {
            ::WSASetLastError(error);
        }
        return error == 0;
    }();
    return started;
}

std::string lastError() {
    const int error = ::WSAGetLastError();
    char text[512] = "";
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    // System messages end in a period and line break; these are trimmed before the code is
    // appended, giving "words (N)", or "socket error (N)" when there is no text.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    std::string words(text, length);
    return (words.empty() ? "socket error" : words) + " (" + std::to_string(error) + ")";
}

void close(int fd) {
    if (fd >= 0) {
        ::closesocket(handleOf(fd));
    }
}

bool setNonBlocking(int fd) {
    return setBlocking(fd, false);
}

void setNoDelay(int fd) {
    BOOL on = TRUE;
    ::setsockopt(handleOf(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

// Keepalive times are given in milliseconds here, so 60 idle seconds become 60000; one call sets
// on, idle time and interval together.
void setKeepAlive(int fd, int idleSeconds, int intervalSeconds, int) {
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
    settings.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
    DWORD returned = 0;
    ::WSAIoctl(handleOf(fd), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
               nullptr, nullptr);
}

void setSendBuffer(int fd, int bytes) {
    ::setsockopt(handleOf(fd), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

void setReceiveBuffer(int fd, int bytes) {
    ::setsockopt(handleOf(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

// The timeout is given as a DWORD of milliseconds, not a timeval.
void setReceiveTimeout(int fd, int milliseconds) {
    const DWORD patience = static_cast<DWORD>(milliseconds);
    ::setsockopt(handleOf(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&patience),
                 sizeof patience);
}

std::size_t bytesWaiting(int fd) {
    u_long unread = 0;
    return ::ioctlsocket(handleOf(fd), FIONREAD, &unread) == 0 ? unread : 0;
}

long send(int fd, const void* data, std::size_t size) {
    return outcome(::send(handleOf(fd), static_cast<const char*>(data), clampedSize(size), 0));
}

long receive(int fd, void* buffer, std::size_t size) {
    return outcome(::recv(handleOf(fd), static_cast<char*>(buffer), clampedSize(size), 0));
}

// Sends up to MAX_PIECES pieces in one call and returns the bytes taken; on error, outcome reads
// the code from the last socket error.
long sendPieces(int fd, const Piece* pieces, int count) {
    WSABUF buffers[MAX_PIECES];
    const int used = count < MAX_PIECES ? count : MAX_PIECES;
    for (int i = 0; i < used; ++i) {
        buffers[i].buf = const_cast<char*>(pieces[i].data);
        buffers[i].len = static_cast<ULONG>(pieces[i].size);
    }
    DWORD sent = 0;
    if (::WSASend(handleOf(fd), buffers, static_cast<DWORD>(used), &sent, 0, nullptr, nullptr) !=
        0) {
        return outcome(SOCKET_ERROR);
    }
    return static_cast<long>(sent);
}

void shutdownSending(int fd) {
    ::shutdown(handleOf(fd), SD_SEND);
}

bool waitWritable(int fd, int timeoutMs) {
    // select, not WSAPoll: it reports a refused connection at once.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handleOf(fd), &writable);
    FD_SET(handleOf(fd), &failed);
    // The timeout is split into seconds and microseconds: 1500 ms become 1 s and 500000 µs; a
    // negative one polls without waiting.
    timeval patience{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (timeoutMs < 0) {
        patience = timeval{0, 0};
    }
    // A refused connect puts the socket in the failed set alone, so select counts 1 but the
    // writable test is false; pendingError then gives the reason.
    return ::select(0, nullptr, &writable, &failed, &patience) == 1 &&
           FD_ISSET(handleOf(fd), &writable);
}

void closeKeepingError(int fd) {
    abandon(fd);
}

namespace {

// Connects a new blocking socket, or closes it.
int connectSocket(int fd, std::uint32_t address, int port) {
    const sockaddr_in target = socketAddress(address, port);
    if (::connect(handleOf(fd), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        return abandon(fd);
    }
    return fd;
}

}  // namespace

int connectBlocking(std::uint32_t address, int port) {
    const int fd = newSocket();
    if (fd < 0) {
        return -1;
    }
    return connectSocket(fd, address, port);
}

int startConnect(std::uint32_t address, int port) {
    const int fd = newSocket();
    if (fd < 0) {
        return -1;
    }
    // Non-blocking before connect so that connect returns at once instead of waiting for the peer.
    if (!setBlocking(fd, false)) {
        return abandon(fd);
    }
    setNoDelay(fd);
    const sockaddr_in target = socketAddress(address, port);
    // WSAEWOULDBLOCK is the normal answer of a connect still under way; waitWritable and
    // pendingError tell later how it ended.
    if (::connect(handleOf(fd), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        return abandon(fd);
    }
    return fd;
}

// 0 when the connect succeeded, else its error, also made the last socket error so lastError()
// reports it; a failed query gives its own code.
int pendingError(int fd) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(handleOf(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) != 0) {
        return ::WSAGetLastError();
    }
    if (error != 0) {
        ::WSASetLastError(error);
    }
    return error;
}

int listenOn(std::uint32_t address, int port, int backlog, int receiveBufferBytes) {
    const int fd = newSocket();
    if (fd < 0) {
        return -1;
    }
    // No SO_REUSEADDR: here it would let another socket take the port.
    if (receiveBufferBytes > 0) {
        // Set before bind and listen, so the size is in place before any connection arrives.
        setReceiveBuffer(fd, receiveBufferBytes);
    }
    const sockaddr_in local = socketAddress(address, port);
    if (::bind(handleOf(fd), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(handleOf(fd), backlog) != 0) {
        return abandon(fd);
    }
    return fd;
}

int localPort(int fd) {
    sockaddr_in local{};
    int length = sizeof local;
    if (::getsockname(handleOf(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

int accept(int listener, bool nonBlocking, std::string* peer) {
    sockaddr_in remote{};
    int length = sizeof remote;
    const int fd =
        fdOf(notInherited(
            ::accept(handleOf(listener), reinterpret_cast<sockaddr*>(&remote), &length)));
    if (fd < 0) {
        // Running out of socket resources gets its own answer, OUT_OF_DESCRIPTORS, apart from
        // other failures.
        return ::WSAGetLastError() == WSAEMFILE ? OUT_OF_DESCRIPTORS : -1;
    }
    // An accepted socket takes the listener's mode; set the one asked for.
    if (!setBlocking(fd, !nonBlocking)) {
        return abandon(fd);
    }
    if (peer != nullptr) {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &remote.sin_addr, text, sizeof text);
        *peer = std::string(text) + ":" + std::to_string(ntohs(remote.sin_port));
    }
    return fd;
}

int reserveDescriptor() {
    return -1;  // sockets here are not counted against a descriptor limit
}

void releaseDescriptor(int) {}

namespace {

// A blocking socket connected to the loopback port, its buffers set first.
int connectBuffered(int port, int bufferBytes) {
    const int fd = newSocket();
    if (fd < 0) {
        return -1;
    }
    // Buffers set before connect, so the sizes apply from the start of the connection.
    if (bufferBytes > 0) {
        setSendBuffer(fd, bufferBytes);
        setReceiveBuffer(fd, bufferBytes);
    }
    return connectSocket(fd, LOOPBACK, port);
}

}  // namespace

bool socketPair(int ends[2], int bufferBytes) {
    // No socketpair here: a loopback connection to a listener of our own,
    // taken only when the accepted peer is the socket that connected.
    const int listener = listenOn(LOOPBACK, 0, 1, bufferBytes);
    if (listener < 0) {
        return false;
    }
    if (bufferBytes > 0) {
        setSendBuffer(listener, bufferBytes);  // passed on to the accepted end
    }
    // The port the system picked for the listener; 0 means it could not be read and the pair is
    // not made.
    const int port = localPort(listener);
    const int connecting = port != 0 ? connectBuffered(port, bufferBytes) : -1;
    // The connect has already been queued on the listener, so this accept takes it or a connection
    // another program made first.
    int accepted = connecting >= 0 ? accept(listener) : -1;
    if (accepted >= 0) {
        sockaddr_in mine{};
        sockaddr_in theirs{};
        int mineLength = sizeof mine;
        int theirsLength = sizeof theirs;
        // Another program on the machine could have connected first: the accepted socket is kept
        // only if its peer's address and port are the connecting socket's own.
        if (::getsockname(handleOf(connecting), reinterpret_cast<sockaddr*>(&mine), &mineLength) !=
                0 ||
            ::getpeername(handleOf(accepted), reinterpret_cast<sockaddr*>(&theirs),
                          &theirsLength) != 0 ||
            mine.sin_port != theirs.sin_port || mine.sin_addr.s_addr != theirs.sin_addr.s_addr) {
            close(accepted);
            accepted = -1;
        }
    }
    // The listener is closed whether or not the pair was made; on failure the connecting end goes
    // too, close ignoring -1.
    close(listener);
    if (accepted < 0) {
        close(connecting);
        return false;
    }
    // Both ends send small writes at once; the accepted end is given the buffer sizes again after
    // accept.
    setNoDelay(connecting);
    setNoDelay(accepted);
    if (bufferBytes > 0) {
        setSendBuffer(accepted, bufferBytes);
        setReceiveBuffer(accepted, bufferBytes);
    }
    // ends[0] is the end that connected, ends[1] the accepted one.
    ends[0] = connecting;
    ends[1] = accepted;
    return true;
}

// Only the first MAX_POLL_ENTRIES entries are polled and updated; entries with a negative
// descriptor are not counted as sockets.
int poll(PollEntry* entries, int count, int timeoutMs) {
    const int used = count < MAX_POLL_ENTRIES ? count : MAX_POLL_ENTRIES;
    WSAPOLLFD fds[MAX_POLL_ENTRIES];
    int sockets = 0;
    for (int i = 0; i < used; ++i) {
        fds[i].fd = handleOf(entries[i].fd);
        fds[i].events = static_cast<SHORT>((entries[i].wantRead ? POLLRDNORM : 0) |
                                           (entries[i].wantWrite ? POLLWRNORM : 0));
        fds[i].revents = 0;
        sockets += entries[i].fd >= 0 ? 1 : 0;
    }
    if (sockets == 0) {
        // WSAPoll refuses a set without a socket; poll(2) would only wait.
        for (int i = 0; i < used; ++i) {
            // With no socket to wait on, every flag is cleared and the call sleeps out the
            // timeout, forever when it is negative, then reports nothing ready.
            entries[i].readable = entries[i].writable = false;
        }
        ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    const int n = ::WSAPoll(fds, static_cast<ULONG>(used), timeoutMs);
    for (int i = 0; i < used; ++i) {
        const SHORT got = n > 0 ? fds[i].revents : 0;
        // Hang-up, error and an invalid socket count as readable; an error also counts as
        // writable; a timeout or failure leaves every flag false.
        entries[i].readable = (got & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
        entries[i].writable = (got & (POLLWRNORM | POLLERR)) != 0;
    }
    return n == SOCKET_ERROR ? -1 : n;
}

}  // namespace net
