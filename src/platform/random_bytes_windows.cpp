// rand_s draws on the system's own generator (RtlGenRandom), not on rand's
// seed; it is declared only when asked for before the first include.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/random_bytes.h"

#include <cstring>

bool randomBytes(void* out, std::size_t size) {
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        unsigned int word = 0;
        if (rand_s(&word) != 0) {
            return false;
        }
        const std::size_t n = size < sizeof word ? size : sizeof word;
        std::memcpy(at, &word, n);
        at += n;
        size -= n;
    }
    return true;
}
