// tintbeacon-world: a small world server for the bot and its avatars.

#include <atomic>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "server/citizens_file.h"
#include "server/map/map_server.h"
#include "server/server_config.h"
#include "server/server_log.h"
#include "server/world_server.h"
#include "tintbeacon_version.h"

namespace {

WorldServer* running = nullptr;
std::atomic<bool> rereadAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onStop() {
    if (running != nullptr) {
        running->stop();
    }
}

// SIGHUP: the loop rereads the citizens file after its present turn.
void onHangUp() {
    rereadAsked = true;
    if (running != nullptr) {
        running->wake();
    }
}

// Replaces the world's citizens with the file's (and the command line's);
// a file that cannot be used leaves them as they were, and says why.
void rereadCitizens(WorldServer& server, const std::string& path, const CitizenTable& fromOptions) {
    std::string error;
    std::optional<CitizenTable> table = loadCitizens(path, fromOptions, error);
    if (!table) {
        logLine(error + "; the citizens known before stay");
        return;
    }
    const std::string counted = std::to_string(table->citizens.size()) + " citizens, " +
                                std::to_string(table->bots.size()) + " of them bots";
    server.replaceCitizens(std::move(table->citizens), std::move(table->bots));
    logLine("citizens reread from " + path + ": " + counted);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    CommandLineRequest request = CommandLineRequest::Run;
    std::optional<ServerConfig> config =
        parseServerOptions(std::vector<std::string>(argv + 1, argv + argc), error, request);
    if (!config) {
        std::fprintf(stderr, "tintbeacon-world: %s\nTry 'tintbeacon-world --help'.\n",
                     error.c_str());
        return BAD_USAGE_STATUS;
    }
    if (request == CommandLineRequest::Help) {
        std::fputs(serverUsage(), stdout);
        return 0;
    }
    if (request == CommandLineRequest::Version) {
        std::printf("tintbeacon-world %s\n", TINTBEACON_VERSION);
        return 0;
    }
    // The command line's citizens, joined again with the file's at each reread.
    const CitizenTable fromOptions{config->citizens, config->bots};
    if (!config->citizensFile.empty()) {
        std::optional<CitizenTable> table = loadCitizens(config->citizensFile, fromOptions, error);
        if (!table) {
            std::fprintf(stderr, "tintbeacon-world: %s\n", error.c_str());
            return BAD_USAGE_STATUS;
        }
        config->citizens = std::move(table->citizens);
        config->bots = std::move(table->bots);
    }
    // Many avatars need many sockets.
    raiseOpenFileLimit();
    WorldServer server(*config);
    if (!server.start(error)) {
        logLine(error);
        return 1;
    }
    // The map is told of the world and shares its loop; its page is read-only.
    std::unique_ptr<MapServer> map;
    if (config->http) {
        map = std::make_unique<MapServer>(
            std::vector<std::string>(config->worlds.begin(), config->worlds.end()),
            config->hearingRange);
        if (!map->start(config->httpAddress, config->httpPort, error)) {
            logLine(error);
            return 1;
        }
        server.setObserver(&map->observer());
        server.setGuest(map.get());
    }
    running = &server;
    ignoreWriteSignals();
    onStopRequest(onStop, false);
    // Without a file, SIGHUP keeps its default effect. Windows has no such
    // signal, and there the file is read at the start only.
    if (!config->citizensFile.empty()) {
        onReopenRequest(onHangUp);
    }
    std::printf("tintbeacon-world listening on %s:%d\n", config->address.c_str(), server.port());
    if (map) {
        std::printf("tintbeacon-world map on http://%s:%d/\n", config->httpAddress.c_str(),
                    map->port());
    }
    std::fflush(stdout);
    server.run([&] {
        if (rereadAsked.exchange(false)) {
            rereadCitizens(server, config->citizensFile, fromOptions);
        }
    });
    logLine("stopped");
    return 0;
}
