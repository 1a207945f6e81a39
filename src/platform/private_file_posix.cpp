/*
 * Reads a secrets file on POSIX only when it is a regular file closed to group and others and no
 * larger than the limit. The checks run through fstat on the descriptor opened, and the content is
 * read from that same descriptor in 64 KiB chunks. Once opened, the descriptor is closed on every
 * path.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

std::string systemWords(int error) { return std::generic_category().message(error); }

// ENOENT becomes Missing, any other error Failed, with the system's words for it.
PrivateFileRead failed(int error) {
    PrivateFileRead result;
    result.status = error == ENOENT ? PrivateFileRead::Status::Missing
                                    : PrivateFileRead::Status::Failed;
    result.error = systemWords(error);
    return result;
}

}  // namespace

PrivateFileRead readPrivateFile(const std::string& path, std::size_t maxBytes) {
    // Not blocking: a FIFO put in the file's place must not hold the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return failed(errno);
    }
    // The mode is that of the file opened, not of whatever the path names later.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    PrivateFileRead result;
    // A directory or other non-regular file keeps the Failed status, with words saying why.
    if (!S_ISREG(status.st_mode)) {
        result.error = S_ISDIR(status.st_mode) ? systemWords(EISDIR) : "not a regular file";
    } else if ((status.st_mode & 077) != 0) {
        result.status = PrivateFileRead::Status::OpenToOthers;
        // The permission, setuid, setgid and sticky bits without the file type: a file of mode
        // 0640 fails the 077 test and reports 0640.
        result.mode = static_cast<unsigned>(status.st_mode & 07777);
    } else if (static_cast<unsigned long long>(status.st_size) > maxBytes) {
        result.status = PrivateFileRead::Status::TooLarge;
    } else {
        result.status = PrivateFileRead::Status::Read;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                result = failed(errno);
                break;
            }
            if (n == 0) {
                break;
            }
            // The limit is checked again as bytes arrive, since the file can grow after fstat;
            // what was read is dropped.
            if (result.content.size() + static_cast<std::size_t>(n) > maxBytes) {
                result.status = PrivateFileRead::Status::TooLarge;  // it grew while read
                result.content.clear();
                break;
            }
            result.content.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return result;
}
