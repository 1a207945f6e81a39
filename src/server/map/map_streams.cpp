#include "server/map/map_streams.h"

#include <sys/epoll.h>

#include "protocol/monotonic_clock.h"

// One page reading /events.
struct StreamRequest {
    MapStreams* owner = nullptr;
    MapStream* stream = nullptr;
    MHD_Connection* connection = nullptr;
    int fd = -1;
    bool suspended = false;
    bool overflowSeen = false;  // told once: its timeout shortened, the drop logged
    bool hungUp = false;        // the page closed its end
    MapStreamState progress;    // for the choice of who gives way
};

void resumeStream(StreamRequest& request) {
    if (request.suspended) {
        request.suspended = false;
        request.progress.caughtUp = false;
        request.progress.tookMs = nowMs();
        request.owner->resumed = true;
        MHD_resume_connection(request.connection);
    }
}

void streamHungUp(StreamRequest& request) {
    request.hungUp = true;
    resumeStream(request);
}

void logDropped(MapStreams& streams, MHD_Connection* connection) {
    if (streams.places.firstDrop(connection)) {
        streams.log.log("map drop", "map page does not read its stream: dropped", nowMs());
    }
}

namespace {

void wake(StreamRequest& request) {
    if (request.stream->buffer.overflowed() && !request.overflowSeen) {
        request.overflowSeen = true;
        logDropped(*request.owner, request.connection);
        // A page whose socket is full is never asked for more bytes;
        // one second without progress closes it.
        MHD_set_connection_option(request.connection, MHD_CONNECTION_OPTION_TIMEOUT, 1u);
    }
    resumeStream(request);
}

ssize_t readStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    auto& request = *static_cast<StreamRequest*>(cls);
    if (request.stream->buffer.overflowed()) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (request.owner->shuttingDown || request.hungUp) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    const std::size_t count = request.owner->map->read(request.stream, buffer, max);
    if (request.stream->buffer.overflowed()) {
        wake(request);
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (count == 0) {
        // Nothing to send: wait, out of the library's loop, until wake().
        request.suspended = true;
        request.progress.caughtUp = true;
        MHD_suspend_connection(request.connection);
    } else {
        request.progress.tookMs = nowMs();
    }
    return static_cast<ssize_t>(count);
}

void closeStream(void* cls) {
    auto* request = static_cast<StreamRequest*>(cls);
    if (request->fd >= 0) {
        ::epoll_ctl(request->owner->epollFd, EPOLL_CTL_DEL, request->fd, nullptr);
    }
    request->owner->places.streamEnded(request->connection, &request->progress);
    request->owner->open.erase(request);
    request->owner->map->close(request->stream);
    delete request;
}

// Watches the stream's socket for the page closing its end, which the
// library does not see while the stream is suspended; so a closed page
// gives back its place at once, not at the next heartbeat.
void watchHangUp(StreamRequest& request) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLET;
    event.data.ptr = &request;
    if (::epoll_ctl(request.owner->epollFd, EPOLL_CTL_ADD, info->connect_fd, &event) == 0) {
        request.fd = info->connect_fd;
    }
}

}  // namespace

MHD_Result queueStream(MapStreams& streams, MHD_Connection* connection) {
    auto* request = new StreamRequest;
    request->owner = &streams;
    request->connection = connection;
    request->stream = streams.map->open();
    request->stream->wake = [request] { wake(*request); };
    request->progress.backlog = &request->stream->buffer;
    request->progress.tookMs = nowMs();
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024,
                                                               readStream, request, closeStream);
    if (response == nullptr) {
        closeStream(request);
        return MHD_NO;
    }
    streams.open.insert(request);
    streams.places.streaming(connection, &request->progress);
    watchHangUp(*request);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}
