#pragma once

// What lies behind the Sdk* operations. The base class keeps what every
// backend shares: the attributes the bot has set, the event handlers, and the
// events being delivered. Backends override the operations that reach a world.

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sdk/world_sdk.h"

// An event's attributes of one kind, held in the event itself: an event has
// a handful, found by a short scan, where a map would cost an allocation
// each for every event heard.
template <typename Value, std::size_t Capacity>
class EventAttributes {
  public:
    EventAttributes& operator=(std::initializer_list<std::pair<int, Value>> attributes) {
        if (attributes.size() > Capacity) {
            throw std::length_error("more attributes than an event holds");
        }
        size_ = 0;
        for (const auto& attribute : attributes) {
            entries_[size_++] = attribute;
        }
        return *this;
    }
    // The attribute's value; nullptr when the event lacks it.
    const Value* find(int attribute) const {
        for (std::size_t i = 0; i < size_; ++i) {
            if (entries_[i].first == attribute) {
                return &entries_[i].second;
            }
        }
        return nullptr;
    }

  private:
    std::array<std::pair<int, Value>, Capacity> entries_{};
    std::size_t size_ = 0;
};

// One event as delivered to a handler: its number and its attributes.
struct SdkEvent {
    int type = 0;
    EventAttributes<int, 6> ints;
    EventAttributes<std::string, 2> strings;
    // An event of a kept session: its number there (a session that resumes
    // asks for what follows the last one taken). 0 for any other.
    std::uint32_t number = 0;
};

class SdkBackend;
// Installs the backend that the Sdk* operations forward to; nullptr restores
// the network backend. The backend must outlive its use.
void sdkUseBackend(SdkBackend* backend);

class SdkBackend {
  public:
    virtual ~SdkBackend() = default;

    virtual int initialise(int build) = 0;
    virtual int createInstance(const std::string& address, int port, int reserved) = 0;
    virtual int login() = 0;
    virtual int enterWorld(const std::string& world) = 0;
    virtual int commitState() = 0;
    virtual int processEvents(int argument) = 0;
    virtual int sendConsoleMessage(int session) = 0;

    // Keeps what a new run needs to resume the session in the file at
    // `path`; a backend whose sessions cannot be resumed ignores it.
    virtual int keepSessionIn(const std::string& /*path*/) { return SDK_OK; }
    // Sends what waits, waiting up to the timeout.
    virtual int flushOutput(int /*timeoutMs*/) { return SDK_OK; }
    // What SdkSetString and SdkSendConsoleMessage may answer in line for
    // this backend (sdk/console_shortcut.h); by default nothing, so that
    // every call reaches the backend.
    virtual sdk_detail::ConsoleShortcut consoleShortcut();

    virtual int setEventHandler(int event, SdkEventHandler handler);
    virtual int setInt(int attribute, int value);
    virtual int setString(int attribute, const std::string& value);
    virtual int setBool(int attribute, int value);
    // The attribute of the event being delivered; outside a handler, or for an
    // attribute the event lacks, the value the bot set last (0 or empty).
    virtual int getInt(int attribute);
    virtual const char* getString(int attribute);

  protected:
    // Runs the handler of the event's type, if one is installed, with the event
    // as the current one. Its texts stay valid until forgetDeliveredEvents.
    void deliver(SdkEvent event);
    // Drops the events delivered so far; called at the start of each
    // processEvents, which ends the life of their texts.
    void forgetDeliveredEvents();

    int attributeInt(int attribute) const {
        return isDirect(attribute) ? directInts_[static_cast<std::size_t>(attribute)]
                                   : otherInt(attribute);
    }
    const std::string& attributeString(int attribute) const {
        return isDirect(attribute) ? directStrings_[static_cast<std::size_t>(attribute)]
                                   : otherString(attribute);
    }

  private:
    static bool isDirect(int attribute) { return attribute >= 0 && attribute < DIRECT_ATTRIBUTES; }
    int otherInt(int attribute) const;
    const std::string& otherString(int attribute) const;
    void storeInt(int attribute, int value);

    static constexpr int EVENT_SLOTS = 64;
    // Every attribute the SDK names is below this, so it is kept in a flat
    // table: the relay sets and reads several per receiver. Others (nothing
    // the bot uses) go to the maps.
    static constexpr int DIRECT_ATTRIBUTES = 512;
    std::array<SdkEventHandler, EVENT_SLOTS> handlers_{};
    std::array<int, DIRECT_ATTRIBUTES> directInts_{};
    std::vector<std::string> directStrings_ = std::vector<std::string>(DIRECT_ATTRIBUTES);
    std::map<int, int> otherInts_;
    std::map<int, std::string> otherStrings_;
    std::deque<SdkEvent> delivered_;
    const SdkEvent* current_ = nullptr;
};
