#pragma once

// The output waiting for one client, in the order queued, sent from the
// front. Frames are packed into chunks of CHUNK_BYTES, a large one spread
// over several, so that a newcomer's thousands of arrivals cost a few hundred
// allocations and leave in a few large writes, while a partly filled chunk
// wastes little of the client's output budget; and since chunks are all of
// one size, the memory of those sent serves the next ones rather than
// scattering the heap. A chunk's memory goes back as soon as it is sent
// whole, so a queue that was once long holds nothing later. It counts the
// memory it holds (each chunk's storage and bookkeeping, not just its bytes).
//
// A frame that many clients get alike in one turn (a console message to
// thousands) is not copied into each queue: the turn keeps it once in a
// buffer of shared frames, and a queue holds a span of that buffer, which
// the next shared frame lengthens when it follows on. The span queued last
// is kept in the queue itself, so that lengthening it touches no other
// memory. A span is charged as if its bytes were copied. Before the turn's
// buffer is reused, what a queue still holds of it becomes a chunk of its
// own (ownSharedFrames).

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/net.h"

// A frame in the turn's buffer of shared frames: its offset and size.
struct SharedFrame {
    std::size_t begin = 0;
    std::size_t size = 0;
};

class OutputQueue {
  public:
    static constexpr std::size_t CHUNK_BYTES = 2048;

    OutputQueue() = default;
    // Moved, its chunks stay where they are; a copy would point into the
    // original's.
    OutputQueue(OutputQueue&&) = default;
    OutputQueue& operator=(OutputQueue&&) = default;
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // What queuing a frame of `size` bytes would add to heldBytes.
    std::size_t costOf(std::size_t size) const;
    // What queuing a shared frame would add to heldBytes.
    std::size_t costOf(SharedFrame frame) const {
        return continuesSpan(frame) ? frame.size : heldBy(frame.size);
    }
    // True when the shared frame follows on the span queued last, which
    // queuing it then only lengthens: the usual case for a relay's lines.
    bool continuesSpan(SharedFrame frame) const {
        return tail_.size != 0 && frame.begin == tail_.begin + tail_.size;
    }

    bool empty() const { return chunks_.empty() && tail_.size == 0; }
    // Memory held by the waiting output, spans counted as copies.
    std::size_t heldBytes() const { return held_; }
    // True while it holds a span of the turn's shared frames.
    bool holdsShared() const { return spans_ != 0 || tail_.size != 0; }

    // Queues a copy of the frame; returns what that added to heldBytes (at
    // most costOf its size).
    std::size_t push(std::string_view frame);
    // Queues a shared frame by its place in the turn's buffer; returns what
    // that added to heldBytes (costOf the frame).
    std::size_t push(SharedFrame frame);
    // Points up to `max` pieces at the unsent bytes, front first, spans into
    // `shared`, the turn's buffer of shared frames; returns how many it
    // filled. They stay valid until the next push, consume or clear, or a
    // change of `shared`.
    int gather(net::Piece* pieces, int max, const char* shared = nullptr) const;
    // Forgets the first `sent` unsent bytes (at most all of them), releasing
    // every chunk sent whole.
    void consume(std::size_t sent);
    // Copies every span still held out of `shared`, the turn's buffer, into
    // chunks of its own, so that the buffer may change; returns what that
    // added to heldBytes (a few bytes for a span shorter than a string's
    // built-in room, else nothing).
    std::size_t ownSharedFrames(const char* shared);
    // Forgets everything and releases its memory.
    void clear();

  private:
    // Bytes of its own, or, when `sharedSize` is not 0, a span of the
    // turn's shared frames.
    struct Chunk {
        std::string bytes;
        std::size_t sharedBegin = 0;
        std::size_t sharedSize = 0;

        bool shared() const { return sharedSize != 0; }
        std::size_t size() const { return shared() ? sharedSize : bytes.size(); }
    };

    static std::size_t heldBy(std::size_t capacity);
    // A span is charged as a chunk of its size.
    static std::size_t heldBy(const Chunk& chunk) {
        return heldBy(chunk.shared() ? chunk.sharedSize : chunk.bytes.capacity());
    }
    // True when a frame of `size` bytes gets a chunk of its own, just its
    // size: when nothing waits and it fits one chunk (the usual case, one
    // frame a turn).
    bool alone(std::size_t size) const;
    // Adds an empty chunk with room for `capacity` bytes; returns what it
    // added to heldBytes.
    std::size_t addChunk(std::size_t capacity);
    // Puts the span queued last among the chunks, before something else is
    // queued after it.
    void settleTail();

    std::deque<Chunk> chunks_;
    // The last chunk when it has bytes of its own and nothing is queued
    // after it, where frames are added; a deque keeps it in place as chunks
    // come and go at its ends. Null when there is none.
    std::string* back_ = nullptr;
    // The room left in it, kept here so that a frame's cost is known without
    // a look at the chunk.
    std::size_t backRoom_ = 0;
    // The span queued last, after every chunk; its size is 0 when there is
    // none.
    SharedFrame tail_;
    // Bytes already sent of what is sent first: the front chunk, or the
    // tail when there is no chunk.
    std::size_t offset_ = 0;
    std::size_t held_ = 0;
    std::size_t spans_ = 0;  // chunks that are spans of the shared frames
};
