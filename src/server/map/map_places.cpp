/*
 * Keeps one Place record for each connection the HTTP library holds, keyed by the library's
 * handle, along with per-address counts of places and of connections waiting for a request. The
 * library's callbacks move each record through opened, answering, possibly streaming and
 * streamEnded, answered (back to waiting), and finally closed. Each step keeps the address's
 * waiting count in step with isWaiting. giveWay scans every record, picks one through mayGiveWay
 * and before, and shuts its socket down. The record stays until the library reports the close.
 */
#include "server/map/map_places.h"

#include <sys/socket.h>

namespace {

// Formats a host-order address with the highest byte first: 0x7f000001 gives 127.0.0.1.
std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace

MapPlaces::MapPlaces(long long slowStreamMs, LogThrottle& log)
    : slowStreamMs_(slowStreamMs), log_(log) {}

void MapPlaces::opened(const void* key, std::uint32_t address, int port, int fd, long long nowMs) {
    std::uint32_t ignored = 0;
    bool gaveWay = false;
    // Removes any record left under this handle first, so its address's counts are not raised
    // twice for one connection.
    closed(key, ignored, gaveWay);  // a handle known already is a new connection now
    Place& place = places_[key];
    place.address = address;
    // The pointer stays valid because unordered_map keeps element addresses across rehashing, and
    // the entry is erased only once its places count reaches zero.
    place.from = &addresses_[address];
    ++place.from->places;
    ++place.from->waiting;
    place.port = port;
    place.fd = fd;
    place.waitingSinceMs = nowMs;
    // Breaks ties between equal wait times; it grows with every open and every answer.
    place.order = nextOrder_++;
}

void MapPlaces::answering(const void* key) {
    auto found = places_.find(key);
    if (found != places_.end() && !found->second.answering) {
        // A place that gave way was already taken out of waiting by giveWay, so the count drops
        // only if it still counts.
        found->second.from->waiting -= isWaiting(found->second) ? 1 : 0;
        found->second.answering = true;
    }
}

void MapPlaces::streaming(const void* key, const MapStreamState* state) {
    answering(key);
    auto found = places_.find(key);
    if (found != places_.end()) {
        found->second.stream = state;
    }
}

void MapPlaces::streamEnded(const void* key, const MapStreamState* state) {
    auto found = places_.find(key);
    // Clears the stream only when the state is the one registered, so an old state's end leaves a
    // newer one in place.
    if (found != places_.end() && found->second.stream == state) {
        found->second.stream = nullptr;
    }
}

void MapPlaces::answered(const void* key, long long nowMs) {
    auto found = places_.find(key);
    if (found != places_.end() && found->second.answering) {
        Place& place = found->second;
        place.answering = false;
        // A kept-open connection waits again with a fresh start time and order, so it ranks as
        // newly waiting.
        place.from->waiting += isWaiting(place) ? 1 : 0;
        place.stream = nullptr;
        place.waitingSinceMs = nowMs;
        place.order = nextOrder_++;
    }
}

bool MapPlaces::firstDrop(const void* key) {
    auto found = places_.find(key);
    if (found == places_.end() || found->second.dropLogged) {
        return false;
    }
    found->second.dropLogged = true;
    return true;
}

bool MapPlaces::closed(const void* key, std::uint32_t& address, bool& gaveWay) {
    auto found = places_.find(key);
    if (found == places_.end()) {
        return false;
    }
    const Place& place = found->second;
    address = place.address;
    gaveWay = place.gaveWay;
    // The count is updated before the Address can be erased, because erasing it leaves place.from
    // dangling.
    place.from->waiting -= isWaiting(place) ? 1 : 0;
    if (--place.from->places == 0) {
        addresses_.erase(address);
    }
    places_.erase(found);
    return true;
}

bool MapPlaces::mayGiveWay(const Place& place, long long nowMs) const {
    // A place already told to give way, or one with no known socket (fd -1), cannot be shut down.
    if (place.gaveWay || place.fd < 0) {
        return false;
    }
    if (!place.answering) {
        return true;
    }
    // A place being answered qualifies only as a stream that is behind and has taken nothing for
    // at least slowStreamMs.
    return place.stream != nullptr && !place.stream->caughtUp &&
           nowMs - place.stream->tookMs >= slowStreamMs_;
}

bool MapPlaces::before(const Place& a, const Place& b) const {
    // Waiting for a request before any stream.
    if (a.answering != b.answering) {
        return !a.answering;
    }
    if (!a.answering) {
        if (a.from->waiting != b.from->waiting) {
            // The address with more waiting connections goes first even if its connection is
            // younger. For example, an address with 3 waiting beats one with 1.
            return a.from->waiting > b.from->waiting;
        }
        return a.waitingSinceMs != b.waitingSinceMs ? a.waitingSinceMs < b.waitingSinceMs
                                                    : a.order < b.order;
    }
    // Both are streams here, because mayGiveWay admits an answering place only with one. The
    // stream idle longest goes first, then the larger backlog, then the earlier order.
    if (a.stream->tookMs != b.stream->tookMs) {
        return a.stream->tookMs < b.stream->tookMs;
    }
    const std::size_t aBacklog = a.stream->backlog != nullptr ? a.stream->backlog->size() : 0;
    const std::size_t bBacklog = b.stream->backlog != nullptr ? b.stream->backlog->size() : 0;
    return aBacklog != bBacklog ? aBacklog > bBacklog : a.order < b.order;
}

bool MapPlaces::giveWay(long long nowMs) {
    Place* chosen = nullptr;
    for (auto& entry : places_) {
        Place& place = entry.second;
        if (mayGiveWay(place, nowMs) && (chosen == nullptr || before(place, *chosen))) {
            chosen = &place;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    // The library sees the end in its next run and closes the connection.
    // (A connection already reset fails here, and the library sees that.)
    ::shutdown(chosen->fd, SHUT_RDWR);
    // Leaving the address's waiting count at once means a second choice in the same turn ranks
    // addresses by their remaining waiters.
    chosen->from->waiting -= isWaiting(*chosen) ? 1 : 0;
    chosen->gaveWay = true;
    log_.log("map give way", describe(*chosen, nowMs), nowMs);
    return true;
}

std::string MapPlaces::describe(const Place& place, long long nowMs) const {
    std::string line = "map connection from " + dotted(place.address) + ":" +
                       std::to_string(place.port) + " gave way to a newcomer: ";
    if (!place.answering) {
        // For a waiting place, this is the time since it connected or was last answered.
        return line + "no whole request in " + std::to_string(nowMs - place.waitingSinceMs) + " ms";
    }
    const std::size_t backlog =
        place.stream->backlog != nullptr ? place.stream->backlog->size() : 0;
    return line + "its stream took nothing in " + std::to_string(nowMs - place.stream->tookMs) +
           " ms (" + std::to_string(backlog) + " bytes waiting)";
}
