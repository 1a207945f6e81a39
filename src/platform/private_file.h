#pragma once

// Reading a file that holds secrets (the citizens' password verifiers): one
// that other users may read or write is refused, as a private key is, so that
// a mistake in its mode is mended rather than silently trusted.

#include <cstddef>
#include <string>

struct PrivateFileRead {
    enum class Status {
        Read,          // `content` holds the whole file
        Missing,       // there is no such file
        OpenToOthers,  // its group or others have access: `mode` holds its permission bits
        TooLarge,      // longer than the limit asked
        Failed,        // `error` holds the system's words
    };
    Status status = Status::Failed;
    std::string content;
    unsigned mode = 0;
    std::string error;
};

// Reads the whole regular file at `path`, of at most `maxBytes`. On POSIX a
// file whose permission bits give its group or others any access (mode &
// 077) is not read, whoever runs the program (root too). Windows keeps
// permissions in access lists that no such bits show: there the check is
// skipped and any file that can be read is.
PrivateFileRead readPrivateFile(const std::string& path, std::size_t maxBytes);
