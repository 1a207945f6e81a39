// The calls of platform/net.h that are the same on every system, built on
// each system's socket code (platform/net_seam.h).

#include <charconv>

#include "platform/net.h"
#include "platform/net_seam.h"

namespace net {

// Four decimal numbers of 0 to 255 joined by dots, without signs, spaces or
// leading zeros: what the systems' own parsers take, and no other form.
bool parseIpv4(const std::string& text, std::uint32_t& address) {
    std::uint32_t parsed = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at == end || *at++ != '.')) {
            return false;
        }
        unsigned value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        const bool leadingZero = next - at > 1 && *at == '0';
        if (error != std::errc{} || leadingZero || value > 255) {
            return false;
        }
        parsed = parsed << 8 | value;
        at = next;
    }
    if (at != end) {
        return false;
    }
    address = parsed;
    return true;
}

int connectBefore(std::uint32_t address, int port, int timeoutMs) {
    const int fd = startConnect(address, port);
    if (fd < 0) {
        return -1;
    }
    if (waitWritable(fd, timeoutMs) && pendingError(fd) == 0) {
        return fd;
    }
    closeKeepingError(fd);
    return -1;
}

}  // namespace net
