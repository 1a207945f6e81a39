#include "support/world_turns.h"

#include "platform/net.h"

ServerConfig turnWorldConfig() {
    ServerConfig config;
    config.worlds = {"welcome", "other"};
    config.citizens = {{7, "secret"}};
    config.bots = {7};
    config.chatRate = 0;
    config.logToStderr = false;
    return config;
}

void serveTurns(WorldServer& server, int turns) {
    for (int i = 0; i < turns; ++i) {
        server.serveOnce(0);
    }
}

int adoptedPair(WorldServer& server, int bufferBytes, std::uint32_t address) {
    // Over TCP (the socket pair on Windows) the receiver's buffer holds
    // output too: both ends are kept as small, so that output still waits
    // in the server soon.
    int ends[2];
    if (!net::socketPair(ends, bufferBytes)) {
        return -1;
    }
    net::setNonBlocking(ends[0]);
    server.adoptClient(ends[1], address);
    return ends[0];
}

ServerConfig limitedWorldConfig() {
    ServerConfig config = turnWorldConfig();
    config.chatRate = 1;
    config.chatBurst = 2;
    config.moves = {1, 2};
    config.entries = {1, 1};
    config.addressShare = 2;
    config.connects = {1, 100};
    config.exempt = {EXEMPT_ADDRESS};
    config.plainPasswords = true;
    return config;
}
