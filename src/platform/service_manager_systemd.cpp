#include <systemd/sd-daemon.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager.h"

namespace {

long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The name of a state line, "STATUS" of "STATUS=text".
std::string nameOf(const std::string& line) { return line.substr(0, line.find('=')); }

// Notifications leave from a thread of their own: sd_notify waits while the
// manager's socket queue is full (a manager that hangs or never reads), and
// that must not hold up the caller. What is given while a send waits is
// merged into what waits next: one line of each name, the latest.
class Notifier {
  public:
    void post(const std::string& state) {
        std::lock_guard<std::mutex> hold(lock_);
        std::size_t start = 0;
        while (start < state.size()) {
            std::size_t end = state.find('\n', start);
            if (end == std::string::npos) {
                end = state.size();
            }
            merge(state.substr(start, end - start));
            start = end + 1;
        }
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_one();
    }

    long long stalledMs() {
        std::lock_guard<std::mutex> hold(lock_);
        return sendingSinceMs_ == 0 ? 0 : steadyMs() - sendingSinceMs_;
    }

  private:
    void merge(const std::string& line) {
        for (std::string& waiting : lines_) {
            if (nameOf(waiting) == nameOf(line)) {
                waiting = line;
                return;
            }
        }
        lines_.push_back(line);
    }

    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return !lines_.empty(); });
            std::string datagram;
            for (const std::string& line : lines_) {
                datagram += (datagram.empty() ? "" : "\n") + line;
            }
            lines_.clear();
            sendingSinceMs_ = steadyMs();
            hold.unlock();
            ::sd_notify(0, datagram.c_str());
            hold.lock();
            sendingSinceMs_ = 0;
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::string> lines_;
    long long sendingSinceMs_ = 0;  // a send under way since then; 0: none
    bool started_ = false;
};

// Made once and never destroyed: its thread may be waiting in a send when
// the program ends.
Notifier& notifier() {
    static Notifier* const instance = new Notifier;
    return *instance;
}

}  // namespace

bool notifyServiceManager(const std::string& state) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') {
        return false;
    }
    notifier().post(state);
    return true;
}

long long serviceManagerStallMs() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket == nullptr || *socket == '\0' ? 0 : notifier().stalledMs();
}

long long serviceWatchdogMicroseconds() {
    std::uint64_t interval = 0;
    return ::sd_watchdog_enabled(0, &interval) > 0 ? static_cast<long long>(interval) : 0;
}
