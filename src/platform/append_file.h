#pragma once

// A file that lines are appended to, whole or not at all, and that another
// program may rename or delete while it is open (a rotation): on Windows it
// is opened sharing deletion, as files are on Linux.

#include <cstdint>
#include <string>

class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the file for appending, creating it when missing. False, with
    // errno telling why, when it cannot be opened.
    bool open(const std::string& path);
    void close();
    bool isOpen() const;

    // Appends the bytes in one write. When the system takes only part of
    // them (a full disk), the file is cut back to where it ended before, so
    // that no part of them stays. False, with errno telling why, when they
    // were not all written.
    bool append(const std::string& bytes);

    // True when `path` names the file held open: not moved, removed or
    // replaced since it was opened.
    bool isAt(const std::string& path) const;

  private:
    // The system's descriptor or handle; -1 while closed.
    std::intptr_t native_ = -1;
};
