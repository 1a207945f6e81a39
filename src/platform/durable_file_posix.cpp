#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/durable_file.h"
#include "platform/write_all_posix.h"

namespace {

// The directory that holds the path, so that the rename itself is made durable.
std::string directoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the open file the owner and group of `old`; false (errno set) when
// the owner cannot be given. A group the writer may not give is left as it
// is: the file's mode grants the group nothing.
bool takeOwnerOf(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return false;
    }
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) {
        return true;
    }
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
        return true;
    }
    return now.st_uid == old.st_uid;
}

void syncDirectory(const std::string& path) {
    int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: some file systems refuse it, the rename still stands
        ::close(fd);
    }
}

}  // namespace

bool replaceFileDurably(const std::string& path, const std::string& content, FileAccess access) {
    const std::string temporary = path + ".tmp";
    const mode_t mode = access == FileAccess::Shared ? 0644 : 0600;
    struct stat old {};
    const bool keepOwner =
        access == FileAccess::OwnerOnlySameOwner && ::stat(path.c_str(), &old) == 0;
    // A temporary file left by a killed run may carry another mode: start afresh.
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok =
        (!keepOwner || takeOwnerOf(fd, old)) && writeAllAt(fd, content, 0) && ::fsync(fd) == 0;
    int failure = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    syncDirectory(path);
    return true;
}
