#pragma once

// What the world server's tests send and read: the protocol's constructors
// for the requests, and the texts of what came back.

#include <string>
#include <vector>

#include "protocol/messages.h"

inline std::vector<std::string> textsOf(const std::vector<wire::Message>& messages) {
    std::vector<std::string> texts;
    for (const wire::Message& m : messages) {
        texts.push_back(m.text);
    }
    return texts;
}
