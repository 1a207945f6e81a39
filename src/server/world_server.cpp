/*
 * Joins the loop, connections and rules into one server: a configuration naming no world gets one,
 * and run turns the loop until a stop is asked or waiting fails.
 */
#include "server/world_server.h"

#include <utility>

#include "platform/net.h"

namespace {

// A configuration naming no world gets "welcome", so that clients always have a world to enter.
ServerConfig withAWorld(ServerConfig config) {
    if (config.worlds.empty()) {
        config.worlds.insert("welcome");
    }
    return config;
}

}  // namespace

WorldServer::WorldServer(ServerConfig config, Clock clock)
    : config_(withAWorld(std::move(config))),
      addresses_(config_),
      loop_(config_),
      rules_(config_, connections_, addresses_),
      connections_(config_, std::move(clock), rules_, loop_.poller(), addresses_) {}

void WorldServer::run(const std::function<void()>& afterTurn) {
    // The wait has no limit, and a failed wait ends run just as a stop does.
    while (!loop_.stopRequested() && serveOnce(-1)) {
        if (afterTurn) {
            afterTurn();
        }
    }
}

void WorldServer::replaceCitizens(std::map<int, CitizenKey> citizens, std::set<int> bots) {
    config_.citizens = std::move(citizens);
    config_.bots = std::move(bots);
}

void WorldServer::adoptClient(int fd, std::uint32_t address) {
    // Made non-blocking before being added, since the loop reads and writes without waiting.
    net::setNonBlocking(fd);
    connections_.add(fd, address, "adopted");
}
