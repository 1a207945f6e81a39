#include <unistd.h>

#include <cerrno>

#include "platform/file_in_place.h"

bool writeInPlace(std::FILE* file, long offset, const std::string& bytes) {
    const int fd = ::fileno(file);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(offset) + static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}
