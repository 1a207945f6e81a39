/*
 * POSIX console functions: no window buffer or title exists, and isatty alone decides colors and
 * whether a person types.
 */
#include "platform/console_window.h"

#include <unistd.h>

std::streambuf* consoleWindowBuffer(StandardStream) {
    return nullptr;
}

bool terminalShowsColors() {
    return ::isatty(STDOUT_FILENO) != 0;
}

bool typedAtTerminal() {
    return ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
}

void showInConsoleTitle(const std::string&) {}

extern const bool BYTES_DEFAULT_TO_CP1251 = false;
