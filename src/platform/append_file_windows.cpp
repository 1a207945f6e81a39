#include "platform/append_file.h"

#include <windows.h>

#include <cerrno>

#include "platform/windows_errors.h"

namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// The volume and the file's index on it: what names one file whatever its path.
bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(file, &info) != 0;
}

}  // namespace

bool AppendFile::open(const std::string& path) {
    close();
    // Shared for deletion too, so that a rotation may rename or remove the
    // file while the bot holds it open.
    HANDLE file = ::CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoOfWindowsError(::GetLastError(), path);
        return false;
    }
    native_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void AppendFile::close() {
    if (native_ != -1) {
        ::CloseHandle(handleOf(native_));
        native_ = -1;
    }
}

bool AppendFile::isOpen() const { return native_ != -1; }

bool AppendFile::append(const std::string& bytes) {
    LARGE_INTEGER before{};
    const bool sized = ::GetFileSizeEx(handleOf(native_), &before) != 0;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::size_t left = bytes.size() - written;
        const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD n = 0;
        if (!::WriteFile(handleOf(native_), bytes.data() + written, chunk, &n, nullptr) || n == 0) {
            const int error = errnoOfWindowsError(::GetLastError(), "");
            // A cut line would have the next glued to it once space comes back.
            if (written > 0 && sized) {
                FILE_END_OF_FILE_INFO end{};
                end.EndOfFile = before;
                ::SetFileInformationByHandle(handleOf(native_), FileEndOfFileInfo, &end,
                                             sizeof end);
            }
            errno = error == 0 ? ENOSPC : error;
            return false;
        }
        written += n;
    }
    return true;
}

bool AppendFile::isAt(const std::string& path) const {
    if (native_ == -1) {
        return false;
    }
    // Removed while held, with the older semantics: the name stays until
    // the last handle closes, but the file is as good as gone.
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(handleOf(native_), FileStandardInfo, &standard,
                                       sizeof standard) &&
        standard.DeletePending) {
        return false;
    }
    HANDLE named = ::CreateFileA(path.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION held{};
    BY_HANDLE_FILE_INFORMATION found{};
    const bool same = identify(handleOf(native_), held) && identify(named, found) &&
                      held.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
                      held.nFileIndexHigh == found.nFileIndexHigh &&
                      held.nFileIndexLow == found.nFileIndexLow;
    ::CloseHandle(named);
    return same;
}
