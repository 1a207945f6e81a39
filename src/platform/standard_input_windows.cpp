#include <windows.h>

#include <streambuf>

#include "platform/console_window.h"
#include "platform/net.h"
#include "platform/standard_input.h"

bool standardInputIsConsoleText() {
    return consoleWindowBuffer(StandardStream::Input) != nullptr;
}

int openStandardInput() {
    // Typed in a console window: read as Unicode, so that Cyrillic arrives
    // whatever the window's code page (a byte read gives '?' for it).
    if (std::streambuf* window = consoleWindowBuffer(StandardStream::Input)) {
        return forwardInput([window](char* buffer, std::size_t size) -> long {
            const auto first = window->sbumpc();
            if (first == std::streambuf::traits_type::eof()) {
                return 0;
            }
            std::size_t count = 0;
            buffer[count++] = std::streambuf::traits_type::to_char_type(first);
            while (count < size && window->in_avail() > 0) {
                buffer[count++] = std::streambuf::traits_type::to_char_type(window->sbumpc());
            }
            return static_cast<long>(count);
        });
    }
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        // No standard input at all reads as input that has ended, as a
        // closed descriptor 0 does on POSIX.
        return forwardInput([](char*, std::size_t) -> long { return 0; });
    }
    return forwardInput([input](char* buffer, std::size_t size) -> long {
        DWORD got = 0;
        // A pipe whose writer has gone reports an error, not 0: both end it.
        if (!::ReadFile(input, buffer, static_cast<DWORD>(size), &got, nullptr)) {
            return 0;
        }
        return static_cast<long>(got);
    });
}

long readInput(int fd, char* buffer, std::size_t size) {
    return net::receive(fd, buffer, size);
}
