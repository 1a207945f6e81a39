/*
 * Keeps one client's waiting output as a deque of chunks followed by an optional span of the
 * turn's shared buffer. Each push first turns any held span into a chunk of its own, except a
 * shared frame that lengthens it, then copies its frame into chunks or takes references to a
 * text's blocks. gather and consume then work from the front: the first over the deque and span,
 * the second freeing what was sent whole. Every step keeps held_ equal to the sum of what each
 * chunk and the span are charged, and returns what it added.
 */
#include "server/output_queue.h"

#include <algorithm>

bool OutputQueue::alone(std::size_t size) const {
    return empty() && size <= CHUNK_BYTES;
}

std::size_t OutputQueue::costOf(std::size_t size) const {
    // Room counts only while a chunk of the queue's own is last; behind a span or a block a frame
    // starts a new chunk.
    const std::size_t room = back_ != nullptr ? backRoom_ : 0;
    if (size <= room) {
        return 0;
    }
    if (alone(size)) {
        return heldByExactly(size);
    }
    // Rounded up over the part past the room: with 100 bytes of room and a 3000-byte frame, (2900
    // + 2047) / 2048 = 2 chunks.
    const std::size_t chunks = (size - room + CHUNK_BYTES - 1) / CHUNK_BYTES;
    return chunks * heldBy(CHUNK_BYTES);
}

std::size_t OutputQueue::addChunk(std::size_t capacity) {
    chunks_.emplace_back();
    back_ = &chunks_.back().bytes;
    back_->reserve(capacity);
    // The room is the capacity the string really got, which may exceed the requested one.
    backRoom_ = back_->capacity();
    const std::size_t added = heldBy(back_->capacity());
    held_ += added;
    return added;
}

std::size_t OutputQueue::ownTail(const char* shared) {
    if (tail_.size == 0) {
        return 0;
    }
    // Made at its size, a string holds just that, or its built-in room:
    // the charge the span had.
    chunks_.emplace_back().bytes = std::string(shared + tail_.begin, tail_.size);
    // The span was already charged as an exact-size chunk, so only the difference from the copy's
    // real capacity is added, usually nothing.
    const std::size_t added = heldBy(chunks_.back()) - heldByExactly(tail_.size);
    held_ += added;
    tail_ = SharedFrame{};
    return added;
}

std::size_t OutputQueue::push(std::string_view frame, const char* shared) {
    std::size_t added = ownTail(shared);
    // An empty queue gets a chunk of the frame's own size, which the loop below fills at once
    // without opening a CHUNK_BYTES chunk.
    if (alone(frame.size())) {
        added += addChunk(frame.size());
    }
    while (!frame.empty()) {
        if (back_ == nullptr || backRoom_ == 0) {
            added += addChunk(CHUNK_BYTES);
        }
        const std::size_t part = std::min(frame.size(), backRoom_);
        back_->append(frame.data(), part);
        backRoom_ -= part;
        frame.remove_prefix(part);
    }
    return added;
}

std::size_t OutputQueue::push(SharedFrame frame, const char* shared) {
    if (continuesSpan(frame)) {
        // The longer span's exact-size charge minus the old one; it can be 0 while both fit the
        // string's built-in room.
        const std::size_t added = costOf(frame);
        tail_.size += frame.size;
        held_ += added;
        return added;
    }
    const std::size_t added = ownTail(shared) + heldByExactly(frame.size);
    tail_ = frame;
    // With the span last, no later frame may be appended to a chunk before it.
    back_ = nullptr;
    backRoom_ = 0;
    held_ += heldByExactly(frame.size);
    return added;
}

std::size_t OutputQueue::push(const BlockText& text, const char* shared) {
    std::size_t added = ownTail(shared);
    for (const auto& block : text.blocks()) {
        Chunk& chunk = chunks_.emplace_back();
        chunk.block = block;
        chunk.size = block->size();
        added += REFERENCE_COST;
    }
    held_ += text.blocks().size() * REFERENCE_COST;
    // A block is not to be added to: the next frame starts a chunk.
    back_ = nullptr;
    backRoom_ = 0;
    return added;
}

int OutputQueue::gather(net::Piece* pieces, int max, const char* shared) const {
    int filled = 0;
    // The sent offset applies only to the first piece: the front chunk, or the span when no chunk
    // waits.
    std::size_t skip = offset_;
    for (auto chunk = chunks_.begin(); chunk != chunks_.end() && filled < max; ++chunk) {
        pieces[filled].data = chunk->data() + skip;
        pieces[filled].size = chunk->length() - skip;
        ++filled;
        skip = 0;
    }
    // When the chunks alone fill `max`, the span is left for a later call.
    if (tail_.size != 0 && filled < max) {
        pieces[filled].data = shared + tail_.begin + skip;
        pieces[filled].size = tail_.size - skip;
        ++filled;
    }
    return filled;
}

void OutputQueue::consume(std::size_t sent) {
    while (!chunks_.empty() && sent > 0) {
        const std::size_t left = chunks_.front().length() - offset_;
        if (sent < left) {
            offset_ += sent;
            return;
        }
        sent -= left;
        held_ -= heldBy(chunks_.front());
        // The chunk being popped may be the one pushes append to; it must not be written to
        // afterwards.
        if (&chunks_.front().bytes == back_) {
            back_ = nullptr;
        }
        chunks_.pop_front();
        offset_ = 0;
    }
    // The span is sent only after every chunk, so it is consumed only once the deque is empty.
    if (chunks_.empty() && tail_.size != 0 && sent > 0) {
        if (sent < tail_.size - offset_) {
            offset_ += sent;
            return;
        }
        held_ -= heldByExactly(tail_.size);
        tail_ = SharedFrame{};
        offset_ = 0;
    }
}

std::size_t OutputQueue::ownSharedFrames(const char* shared) {
    return ownTail(shared);
}

void OutputQueue::clear() {
    // Swapping with an empty deque gives back the deque's own blocks as well as the chunks.
    std::deque<Chunk>().swap(chunks_);
    back_ = nullptr;
    backRoom_ = 0;
    tail_ = SharedFrame{};
    offset_ = 0;
    held_ = 0;
}
