/*
 * Positioned writes through pwrite, which leave the file's stream position where it was.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/file_in_place.h"
#include "platform/write_all_posix.h"

// Each pwrite resumes where the last stopped; EINTR retries, and an error or a zero-byte write
// gives false.
bool writeAllAt(int fd, const std::string& bytes, off_t offset) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                   offset + static_cast<off_t>(written));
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

bool writeInPlace(std::FILE* file, long offset, const std::string& bytes) {
    // The stream's descriptor is written directly, bypassing its buffer.
    return writeAllAt(::fileno(file), bytes, static_cast<off_t>(offset));
}
