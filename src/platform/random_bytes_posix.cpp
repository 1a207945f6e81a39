/*
 * Fills the buffer with getrandom in a loop, retrying on EINTR and moving past short reads until
 * every byte is written.
 */
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

bool randomBytes(void* out, std::size_t size) {
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
