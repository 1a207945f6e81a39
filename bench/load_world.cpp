#include "load_world.h"

#include <sys/epoll.h>
#include <unistd.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "process_figures.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

namespace {

constexpr int TIMEOUT_MS = 30000;

bool joinAt(WorldConnection& connection, int port, const std::string& name, int x) {
    if (connection.open("127.0.0.1", port, TIMEOUT_MS) != SDK_OK) {
        return false;
    }
    Message login;
    login.type = MessageType::Login;
    login.name = name;
    Message enter;
    enter.type = MessageType::Enter;
    enter.name = "welcome";
    Message state;
    state.type = MessageType::State;
    state.x = x;
    return connection.request(login, TIMEOUT_MS) == SDK_OK &&
           connection.request(enter, TIMEOUT_MS) == SDK_OK &&
           connection.request(state, TIMEOUT_MS) == SDK_OK;
}

}  // namespace

LoadWorld::~LoadWorld() {
    relay_.stop(SIGTERM);
    listeners_.clear();
    if (epoll_ >= 0) {
        ::close(epoll_);
    }
    speaker_.close();
    if (server_) {
        server_->stop();
        serverThread_.join();
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool LoadWorld::start(int listeners, ServerConfig config, Relay relay) {
    raiseFileLimit();
    ::signal(SIGPIPE, SIG_IGN);
    config.port = 0;
    config.citizens = {{1, "load"}};
    config.bots = {1};
    config.exempt = {net::LOOPBACK};  // every avatar comes from one address
    // Every listener fits, beside 16 places kept for citizens.
    config.maxClients =
        std::max<std::size_t>(config.maxClients, static_cast<std::size_t>(listeners) + 32);
    config.reservedPlaces = 16;
    config.chatRate = 0;        // the speaker says lines as fast as the relay takes them
    config.logToStderr = false;  // a thousand connections would bury the figures
    server_ = std::make_unique<WorldServer>(config);
    std::string error;
    if (!server_->start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        server_.reset();
        return false;
    }
    serverThread_ = std::thread([this] { server_->run(); });

    char pattern[] = "/tmp/tintbeacon-load-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::ofstream(dir_ / "address.txt") << "127.0.0.1\n" << server_->port() << "\n";
    std::ofstream(dir_ / "home.txt") << "welcome\n0N 0W\n";
    std::ofstream(dir_ / "account.txt") << "1\nload\nyes\n0.4\n";
    const char* program = relayProgram(relay);
    if (!relay_.start(std::string(TINTBEACON_BIN_DIR) + "/" + program, {}, dir_.string(),
                    (dir_ / "bot.out").string(), (dir_ / "bot.err").string(),
                    {"LC_ALL=C.UTF-8"})) {
        std::fprintf(stderr, "%s did not start\n", program);
        return false;
    }
    if (!joinAt(speaker_, server_->port(), "Speaker", 0)) {
        std::fprintf(stderr, "the speaker could not join\n");
        return false;
    }
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < listeners; ++i) {
        listeners_.push_back(std::make_unique<WorldConnection>());
        if (!joinAt(*listeners_.back(), server_->port(), "Listener" + std::to_string(i), 50000)) {
            std::fprintf(stderr, "listener %d could not join\n", i);
            return false;
        }
        epoll_event watched{};
        watched.events = EPOLLIN;
        watched.data.u64 = static_cast<std::uint64_t>(i);
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listeners_.back()->fd(), &watched);
    }
    // Once a warm-up line reaches everyone, the bot knows every listener.
    for (int attempt = 0; attempt < 50; ++attempt) {
        say("warm up");
        if (awaitRelay(relayedText("warm up"), 1000)) {
            return true;
        }
    }
    std::fprintf(stderr, "the warm-up line did not reach every listener\n");
    return false;
}

void LoadWorld::say(const std::string& text) {
    Message m;
    m.type = MessageType::Say;
    m.text = text;
    speaker_.post(m);
    speaker_.flush();
    // The speaker hears its own lines: what it does not read would fill its
    // socket, and the world drops a client that takes nothing.
    speaker_.receive();
    speaker_.events().clear();
}

void LoadWorld::keepAlive() {
    const long long now = nowMs();
    if (now < nextKeepAliveMs_) {
        return;
    }
    nextKeepAliveMs_ = now + 1000;
    // Listeners only hear: without a Ping now and then the world would take
    // them for gone after its idle limit, and a run longer than that fail.
    speaker_.keepAlive(now);
    for (auto& listener : listeners_) {
        listener->keepAlive(now);
    }
}

bool LoadWorld::awaitRelay(const std::string& text, int timeoutMs) {
    std::vector<bool> done(listeners_.size(), false);
    std::size_t remaining = listeners_.size();
    std::vector<epoll_event> ready(listeners_.size());
    const long long deadline = nowMs() + timeoutMs;
    while (remaining > 0 && nowMs() < deadline) {
        keepAlive();
        // Only the listeners with something to read are visited: polling all
        // of them each time would cost the machine more than the bot it
        // measures.
        const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 100);
        for (int k = 0; k < n; ++k) {
            const std::size_t i = ready[static_cast<std::size_t>(k)].data.u64;
            listeners_[i]->receive();
            auto& events = listeners_[i]->events();
            for (const Message& m : events) {
                if (!done[i] && m.type == MessageType::ConsoleMessage && m.text == text) {
                    done[i] = true;
                    --remaining;
                }
            }
            events.clear();
        }
    }
    return remaining == 0;
}

long long LoadWorld::relayCpuNs() const {
    return onCpuNanoseconds(relay_.pid());
}
