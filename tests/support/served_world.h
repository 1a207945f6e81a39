#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "server/world_server.h"

// A world server with its own configuration, served on a thread for the
// life of the object.
class ServedWorld {
  public:
    explicit ServedWorld(ServerConfig config) : server_(withFreePort(std::move(config))) {
        std::string error;
        started_ = server_.start(error);
        EXPECT_TRUE(started_) << error;
        if (started_) {
            thread_ = std::thread([this] { server_.run(); });
        }
    }
    ~ServedWorld() {
        server_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int port() const { return server_.port(); }

  private:
    static ServerConfig withFreePort(ServerConfig config) {
        config.port = 0;
        return config;
    }
    WorldServer server_;
    bool started_ = false;
    std::thread thread_;
};
