#include "platform/file_errors.h"

#include <stdlib.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/windows_errors.h"

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

bool heldByAnotherProgram(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

int errnoOfWindowsError(DWORD error, const std::string& path) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case DISK_QUOTA_EXCEEDED:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_ACCESS_DENIED: {
            // Windows refuses to open a directory as a file with "access denied".
            const DWORD attributes = ::GetFileAttributesA(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return EISDIR;
            }
            // A rename over a file that another program holds open is
            // refused the same way; asking to delete the file tells the two
            // apart.
            return heldByAnotherProgram(path) ? EBUSY : EACCES;
        }
        default:
            return EIO;
    }
}

// Windows has no errno value for a full quota: the durable file writer
// reports it, like a full disk, as ENOSPC.
bool meansDiskFull(int error) {
    return error == ENOSPC;
}

// The C runtime keeps the system's own error code beside errno.
int lastFileError() {
    if (_doserrno == ERROR_SHARING_VIOLATION || _doserrno == ERROR_LOCK_VIOLATION) {
        return EBUSY;
    }
    return errno;
}
