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
// buffer of shared frames, and a queue holds a span of that buffer after its
// chunks, which the next shared frame lengthens when it follows on. The span
// is charged as a chunk of its own size would be. When a frame of the queue's
// own is queued after it, or before the turn's buffer is reused, the span
// becomes such a chunk.
//
// A text kept in blocks for many clients over many turns (a place's roster,
// which every newcomer is sent) is not copied either: the queue holds a
// reference to each of its blocks, charged only for the reference, since
// the text's owner holds the bytes once for all.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net.h"
#include "server/block_text.h"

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
    // What queuing a text kept in blocks would add to heldBytes.
    static std::size_t costOf(const BlockText& text) {
        return text.blocks().size() * REFERENCE_COST;
    }
    // What queuing a shared frame would add to heldBytes.
    std::size_t costOf(SharedFrame frame) const {
        return continuesSpan(frame)
                   ? heldByExactly(tail_.size + frame.size) - heldByExactly(tail_.size)
                   : heldByExactly(frame.size);
    }
    // True when the shared frame follows on the span queued last, which
    // queuing it then only lengthens: the usual case for a relay's lines.
    bool continuesSpan(SharedFrame frame) const {
        return tail_.size != 0 && frame.begin == tail_.begin + tail_.size;
    }

    bool empty() const { return chunks_.empty() && tail_.size == 0; }
    // Memory held by the waiting output, the span counted as a copy.
    std::size_t heldBytes() const { return held_; }
    // True while it holds a span of the turn's shared frames.
    bool holdsShared() const { return tail_.size != 0; }

    // Queues a copy of the frame; returns what that added to heldBytes (at
    // most costOf its size). `shared` is the turn's buffer of shared frames,
    // which a span queued before it is copied from; it may be null only
    // while no span is held.
    std::size_t push(std::string_view frame, const char* shared = nullptr);
    // Queues a shared frame by its place in `shared`, the turn's buffer;
    // returns what that added to heldBytes (costOf the frame). A span it does
    // not follow on is copied out first.
    std::size_t push(SharedFrame frame, const char* shared);
    // Queues the text as it is now, holding its blocks rather than copying
    // them (what is added to the text later is not sent); returns what that
    // added to heldBytes (costOf the text). A span queued before it is
    // copied out of `shared` first.
    std::size_t push(const BlockText& text, const char* shared);
    // Points up to `max` pieces at the unsent bytes, front first, the span
    // into `shared`, the turn's buffer of shared frames; returns how many it
    // filled. They stay valid until the next push, consume or clear, or a
    // change of `shared`.
    int gather(net::Piece* pieces, int max, const char* shared = nullptr) const;
    // Forgets the first `sent` unsent bytes (at most all of them), releasing
    // every chunk sent whole.
    void consume(std::size_t sent);
    // Copies the span it holds, if any, out of `shared`, the turn's buffer,
    // into a chunk of its own, so that the buffer may change; returns what
    // that added to heldBytes (nothing, with a string made at a size holding
    // just that).
    std::size_t ownSharedFrames(const char* shared);
    // Forgets everything and releases its memory.
    void clear();

  private:
    // What the allocator keeps beside each block it hands out.
    static constexpr std::size_t ALLOCATION_OVERHEAD = 16;
    static inline const std::size_t BUILT_IN_ROOM = std::string().capacity();

    // Bytes of its own, or a part of a block of a text kept for many.
    struct Chunk {
        std::string bytes;
        std::shared_ptr<const std::string> block;  // null for bytes of its own
        std::size_t size = 0;                      // of the block's, from its start
        const char* data() const { return block ? block->data() : bytes.data(); }
        std::size_t length() const { return block ? size : bytes.size(); }
    };
    // A chunk holding a reference to a block: the chunk, in the deque's blocks.
    static constexpr std::size_t REFERENCE_COST = sizeof(Chunk);

    static std::size_t heldBy(std::size_t capacity) {
        // The chunk sits in the deque's blocks; its bytes (and a terminating
        // zero) in a block of their own.
        return sizeof(Chunk) + capacity + 1 + ALLOCATION_OVERHEAD;
    }
    static std::size_t heldBy(const Chunk& chunk) {
        return chunk.block ? REFERENCE_COST : heldBy(chunk.bytes.capacity());
    }
    // What a chunk made to hold just `size` bytes is charged: a string never
    // holds less than its built-in room.
    static std::size_t heldByExactly(std::size_t size) {
        return heldBy(std::max(size, BUILT_IN_ROOM));
    }
    // True when a frame of `size` bytes gets a chunk of its own, just its
    // size: when nothing waits and it fits one chunk (the usual case, one
    // frame a turn).
    bool alone(std::size_t size) const;
    // Adds an empty chunk with room for `capacity` bytes; returns what it
    // added to heldBytes.
    std::size_t addChunk(std::size_t capacity);
    // Copies the span, if there is one, out of `shared` into a chunk made
    // to its size; returns what that added to heldBytes.
    std::size_t ownTail(const char* shared);

    std::deque<Chunk> chunks_;
    // The last chunk when no span follows it, where frames are added; a
    // deque keeps it in place as chunks come and go at its ends. Null when
    // there is none.
    std::string* back_ = nullptr;
    // The room left in it, kept here so that a frame's cost is known without
    // a look at the chunk.
    std::size_t backRoom_ = 0;
    // The span of the turn's shared frames, after every chunk; its size is 0
    // when there is none.
    SharedFrame tail_;
    // Bytes already sent of what is sent first: the front chunk, or the
    // span when there is no chunk.
    std::size_t offset_ = 0;
    std::size_t held_ = 0;
};
