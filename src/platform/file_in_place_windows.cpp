#include "platform/file_in_place.h"

// No positioned write here: the stream is moved, written and flushed.
bool writeInPlace(std::FILE* file, long offset, const std::string& bytes) {
    return std::fseek(file, offset, SEEK_SET) == 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
           std::fflush(file) == 0;
}
