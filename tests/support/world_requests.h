#pragma once

// What the world server's tests send and read: the protocol's constructors
// for the requests, and the texts of what came back.

#include <string>
#include <utility>
#include <vector>

#include "protocol/messages.h"

inline std::vector<std::string> textsOf(const std::vector<wire::Message>& messages) {
    std::vector<std::string> texts;
    for (const wire::Message& m : messages) {
        texts.push_back(m.text);
    }
    return texts;
}

// The request refused and the reason code of each Error among the messages.
inline std::vector<std::pair<wire::MessageType, int>> errorsOf(
    const std::vector<wire::Message>& messages) {
    std::vector<std::pair<wire::MessageType, int>> errors;
    for (const wire::Message& m : messages) {
        if (m.type == wire::MessageType::Error) {
            errors.emplace_back(m.request, m.code);
        }
    }
    return errors;
}
