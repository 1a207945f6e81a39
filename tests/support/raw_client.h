#pragma once

// A client of a served world (ServedWorld) over a plain TCP connection that
// sends raw bytes and reads what comes back, for clients that break the
// protocol or say nothing at all.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/wire_message.h"

// A new connection to the loopback port (reads time out after 10 s, so a
// test cannot hang on it); -1 when it failed.
int connectRaw(int port);
// Hands each message the peer sends to `take` (a malformed one as an empty
// Message) until the peer closes the connection or reading fails; closes it then.
void readMessagesUntilClosed(int fd, const std::function<void(const wire::Message&)>& take);
// What the server sends until it closes the connection; closes it then.
std::vector<wire::Message> readUntilClosed(int fd);
// Sends raw bytes on a new connection and returns what the server answers
// until it closes the connection.
std::vector<wire::Message> exchangeRaw(int port, const std::string& bytes);
// The request answered and the reason code of each reply or refusal.
std::vector<std::pair<wire::MessageType, int>> answersOf(
    const std::vector<wire::Message>& messages);
