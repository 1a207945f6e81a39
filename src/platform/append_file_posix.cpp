/*
 * POSIX form of AppendFile: a descriptor opened with O_APPEND, a write loop that cuts a partial
 * line back off on failure, and a same-file test by device and inode.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool AppendFile::open(const std::string& path) {
    close();
    // O_APPEND places each write at the current end, even after another program appends; O_CLOEXEC
    // keeps the descriptor from child programs.
    native_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return native_ >= 0;
}

void AppendFile::close() {
    if (native_ >= 0) {
        ::close(static_cast<int>(native_));
        native_ = -1;
    }
}

bool AppendFile::isOpen() const { return native_ >= 0; }

bool AppendFile::append(const std::string& bytes) {
    const int fd = static_cast<int>(native_);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write returning 0 is reported as a full disk.
            const int error = n == 0 ? ENOSPC : errno;
            // A cut line would have the next glued to it once space comes
            // back: what was written of it, at the end, is cut off again.
            struct stat after {};
            // Truncating to the current size minus what was written removes exactly this call's
            // bytes, done only for a regular file that is long enough.
            if (written > 0 && ::fstat(fd, &after) == 0 && S_ISREG(after.st_mode) &&
                after.st_size >= static_cast<off_t>(written)) {
                [[maybe_unused]] const int ignored =
                    ::ftruncate(fd, after.st_size - static_cast<off_t>(written));
            }
            errno = error;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool AppendFile::isAt(const std::string& path) const {
    struct stat held {};
    struct stat named {};
    return native_ >= 0 && ::fstat(static_cast<int>(native_), &held) == 0 &&
           ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}
