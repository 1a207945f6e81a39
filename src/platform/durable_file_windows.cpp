#include "platform/durable_file.h"

#include <windows.h>

#include <cerrno>

#include "platform/windows_errors.h"

namespace {

bool writeAll(HANDLE file, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const std::size_t left = content.size() - written;
        const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD n = 0;
        if (!::WriteFile(file, content.data() + written, chunk, &n, nullptr) || n == 0) {
            return false;
        }
        written += n;
    }
    return true;
}

}  // namespace

// The temporary file gets the directory's inherited permissions whatever the
// access asked for: a user's own folders are closed to other users already,
// and an owner-only ACL is not attempted.
bool replaceFileDurably(const std::string& path, const std::string& content, FileAccess) {
    const std::string temporary = path + ".tmp";
    ::DeleteFileA(temporary.c_str());  // a leftover of a killed run
    HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoOfWindowsError(::GetLastError(), temporary);
        return false;
    }
    bool ok = writeAll(file, content) && ::FlushFileBuffers(file);
    DWORD failure = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!::CloseHandle(file) && ok) {
        ok = false;
        failure = ::GetLastError();
    }
    // Write-through: the rename is on the disk when the call returns, so no
    // directory needs syncing.
    if (ok && !::MoveFileExA(temporary.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        failure = ::GetLastError();
    }
    if (!ok) {
        ::DeleteFileA(temporary.c_str());
        errno = errnoOfWindowsError(failure, path);
        return false;
    }
    return true;
}
