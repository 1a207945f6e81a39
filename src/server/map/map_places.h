#pragma once

// The connections the live map's HTTP library holds, one record each, and
// which of them gives way when every place is taken and a newcomer needs one.
//
// A viewer's connections do something at once: a page load sends its whole
// request and is answered, a stream's page takes what it is sent. An
// attacker's hold a place for nothing: they say nothing, send part of a
// request, or open streams and never read them. So the one that gives way is
// a connection waiting for a whole request (since it connected, or since its
// last answer when it was kept open): of the address with the most such
// connections, the one that has waited longest. An attacker comes back as
// fast as it is let go, so that every waiting connection is young; by
// address, a viewer's one new connection outlasts those of an address that
// keeps several waiting. Failing those, the stream that has taken nothing
// for longest, at least `slowStreamMs` (the larger backlog first among
// equals). A connection being answered and a stream that keeps up (nothing
// to send, or bytes taken lately) never give way: then the newcomer is
// refused instead.
//
// Giving way is having its socket shut down: the library sees the end in its
// next run, closes the connection and says so (closed()). Records are kept
// from opened() to closed(), so there are at most as many as the library
// holds, and one count for each address they come from. Each connection
// that gives way is logged through the map's throttle, never a line each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "server/log_throttle.h"
#include "server/map/stream_buffer.h"

inline constexpr long long MAP_SLOW_STREAM_MS = 1000;

// A stream's progress, kept up by the stream's own code and read when a
// place is wanted.
struct MapStreamState {
    const StreamBuffer* backlog = nullptr;  // the bytes the map holds for it
    bool caughtUp = false;                  // nothing to send: it waits for news
    // When it last took bytes, or had news after being caught up.
    long long tookMs = 0;
};

class MapPlaces {
  public:
    MapPlaces(long long slowStreamMs, LogThrottle& log);
    MapPlaces(const MapPlaces&) = delete;
    MapPlaces& operator=(const MapPlaces&) = delete;

    // The library took a connection: its handle, the client's IPv4 address
    // and port (host order), and its socket. It waits for a request.
    void opened(const void* key, std::uint32_t address, int port, int fd, long long nowMs);
    // Its request is whole and is being answered.
    void answering(const void* key);
    // Its answer is a stream whose progress `state` tells, from now until
    // streamEnded() with the same state; `state` must live that long.
    void streaming(const void* key, const MapStreamState* state);
    void streamEnded(const void* key, const MapStreamState* state);
    // Its answer ended: kept open, it waits for another request from now.
    void answered(const void* key, long long nowMs);
    // True the first time it is asked about the connection, false after:
    // a page that does not read its stream is logged once.
    bool firstDrop(const void* key);
    // The library closed the connection: forgets it, giving its address and
    // whether it had been told to give way; false when it was not known.
    bool closed(const void* key, std::uint32_t& address, bool& gaveWay);

    // Every place is taken and a newcomer waits: shuts down the socket of
    // the connection chosen as above (one not told already) and returns
    // true, or returns false when none should give way.
    bool giveWay(long long nowMs);
    std::size_t size() const { return places_.size(); }

  private:
    // An address's connections held, and those waiting for a request (not
    // told to give way) among them.
    struct Address {
        unsigned places = 0;
        unsigned waiting = 0;
    };
    struct Place {
        std::uint32_t address = 0;
        Address* from = nullptr;  // its address's counts, kept while it has places
        int port = 0;
        int fd = -1;
        bool answering = false;
        const MapStreamState* stream = nullptr;  // while its answer is a stream
        long long waitingSinceMs = 0;            // while it waits for a request
        unsigned long long order = 0;            // of waiting: earlier is lower
        bool gaveWay = false;
        bool dropLogged = false;
    };
    // Whether `a` gives way before `b`, each of which may.
    bool before(const Place& a, const Place& b) const;
    bool mayGiveWay(const Place& place, long long nowMs) const;
    std::string describe(const Place& place, long long nowMs) const;
    static bool isWaiting(const Place& place) { return !place.answering && !place.gaveWay; }

    long long slowStreamMs_;
    LogThrottle& log_;
    unsigned long long nextOrder_ = 0;
    std::unordered_map<const void*, Place> places_;
    std::unordered_map<std::uint32_t, Address> addresses_;
};
