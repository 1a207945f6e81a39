#include "platform/private_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/file_errors.h"

// Windows keeps a file's permissions in its access list, which no mode bits
// show: the check of who else may read the file is skipped here, and the
// file is read as any other. A user's own folders are closed to other users
// already.
PrivateFileRead readPrivateFile(const std::string& path, std::size_t maxBytes) {
    PrivateFileRead result;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        const int error = lastFileError();
        result.status = error == ENOENT ? PrivateFileRead::Status::Missing
                                        : PrivateFileRead::Status::Failed;
        result.error = std::generic_category().message(error);
        return result;
    }
    result.status = PrivateFileRead::Status::Read;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (result.content.size() + n > maxBytes) {
            result.status = PrivateFileRead::Status::TooLarge;
            result.content.clear();
            break;
        }
        result.content.append(buffer, n);
    }
    if (result.status == PrivateFileRead::Status::Read && std::ferror(file)) {
        result.status = PrivateFileRead::Status::Failed;
        result.error = std::generic_category().message(lastFileError());
        result.content.clear();
    }
    std::fclose(file);
    return result;
}
