#pragma once

// The live map's HTTP side inside: the state that the library's callbacks
// reach, and the answers to /events, each a page's stream of the map's
// events. A stream with nothing to send waits suspended, out of the
// library's loop, until the map has news for it; the page closing its end
// is watched on the map's own epoll descriptor meanwhile.

#include <microhttpd.h>

#include <set>

#include "server/log_throttle.h"
#include "server/map/live_map.h"
#include "server/map/map_listener.h"
#include "server/map/map_places.h"
#include "server/map/map_server.h"
#include "server/server_log.h"

// The map's log: one line of a kind as it comes, then one line per period
// that counts the rest.
inline constexpr int MAP_LOG_BURST = 1;

struct StreamRequest;

// The server's state that the library's callbacks reach: the open streams (a
// shutting-down server resumes the suspended ones: the library must not be
// stopped with any suspended), who is connected from where and doing what,
// and the log.
struct MapStreams {
    explicit MapStreams(const MapLimits& limits)
        : log(logLine, LogThrottle::DEFAULT_PERIOD_MS, MAP_LOG_BURST),
          listener(limits.perAddress, limits.total, log),
          places(limits.slowStreamMs, log) {}
    LiveMap* map = nullptr;
    MHD_Response* page = nullptr;
    std::set<StreamRequest*> open;
    bool shuttingDown = false;
    bool resumed = false;  // a stream was resumed: the library must run this turn
    int epollFd = -1;      // the map's own, where idle streams' hang-ups are watched
    LogThrottle log;
    MapListener listener;
    MapPlaces places;  // each connection the library holds
};

// Answers the request with a new stream of the map's events.
MHD_Result queueStream(MapStreams& streams, MHD_Connection* connection);
// Lets a suspended stream go on in the library's next run (which the
// caller must see to: `resumed` says so).
void resumeStream(StreamRequest& request);
// The page closed its end: the stream ends in the library's next run.
void streamHungUp(StreamRequest& request);
// Logs the connection's page as one that does not read its stream, the
// first time only.
void logDropped(MapStreams& streams, MHD_Connection* connection);
