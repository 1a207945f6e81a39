#include "server/output_queue.h"

#include <algorithm>

namespace {

// What the allocator keeps beside each block it hands out.
constexpr std::size_t ALLOCATION_OVERHEAD = 16;

}  // namespace

std::size_t OutputQueue::heldBy(std::size_t capacity) {
    // The chunk sits in the deque's blocks; its bytes (and a terminating
    // zero) in a block of their own.
    return sizeof(Chunk) + capacity + 1 + ALLOCATION_OVERHEAD;
}

bool OutputQueue::alone(std::size_t size) const {
    return empty() && size <= CHUNK_BYTES;
}

std::size_t OutputQueue::costOf(std::size_t size) const {
    const std::size_t room = back_ != nullptr ? backRoom_ : 0;
    if (size <= room) {
        return 0;
    }
    if (alone(size)) {
        // A string never holds less than its built-in room.
        static const std::size_t builtIn = std::string().capacity();
        return heldBy(std::max(size, builtIn));
    }
    const std::size_t chunks = (size - room + CHUNK_BYTES - 1) / CHUNK_BYTES;
    return chunks * heldBy(CHUNK_BYTES);
}

std::size_t OutputQueue::addChunk(std::size_t capacity) {
    Chunk chunk;
    chunk.bytes.reserve(capacity);
    chunks_.push_back(std::move(chunk));
    back_ = &chunks_.back().bytes;
    backRoom_ = back_->capacity();
    const std::size_t added = heldBy(back_->capacity());
    held_ += added;
    return added;
}

void OutputQueue::settleTail() {
    if (tail_.size == 0) {
        return;
    }
    Chunk span;
    span.sharedBegin = tail_.begin;
    span.sharedSize = tail_.size;
    chunks_.push_back(std::move(span));
    ++spans_;
    tail_ = SharedFrame{};
}

std::size_t OutputQueue::push(std::string_view frame) {
    settleTail();
    std::size_t added = 0;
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

std::size_t OutputQueue::push(SharedFrame frame) {
    const std::size_t added = costOf(frame);
    if (continuesSpan(frame)) {
        tail_.size += frame.size;
    } else {
        settleTail();
        tail_ = frame;
        back_ = nullptr;
        backRoom_ = 0;
    }
    held_ += added;
    return added;
}

int OutputQueue::gather(net::Piece* pieces, int max, const char* shared) const {
    int filled = 0;
    std::size_t skip = offset_;
    for (auto chunk = chunks_.begin(); chunk != chunks_.end() && filled < max; ++chunk) {
        const char* bytes = chunk->shared() ? shared + chunk->sharedBegin : chunk->bytes.data();
        pieces[filled].data = bytes + skip;
        pieces[filled].size = chunk->size() - skip;
        ++filled;
        skip = 0;
    }
    if (tail_.size != 0 && filled < max) {
        pieces[filled].data = shared + tail_.begin + skip;
        pieces[filled].size = tail_.size - skip;
        ++filled;
    }
    return filled;
}

void OutputQueue::consume(std::size_t sent) {
    while (!chunks_.empty() && sent > 0) {
        const Chunk& front = chunks_.front();
        const std::size_t left = front.size() - offset_;
        if (sent < left) {
            offset_ += sent;
            return;
        }
        sent -= left;
        held_ -= heldBy(front);
        spans_ -= front.shared() ? 1 : 0;
        if (&front.bytes == back_) {
            back_ = nullptr;
        }
        chunks_.pop_front();
        offset_ = 0;
    }
    if (chunks_.empty() && tail_.size != 0 && sent > 0) {
        if (sent < tail_.size - offset_) {
            offset_ += sent;
            return;
        }
        held_ -= heldBy(tail_.size);
        tail_ = SharedFrame{};
        offset_ = 0;
    }
}

std::size_t OutputQueue::ownSharedFrames(const char* shared) {
    settleTail();
    std::size_t added = 0;
    for (auto chunk = chunks_.begin(); chunk != chunks_.end() && spans_ != 0; ++chunk) {
        if (chunk->shared()) {
            const std::size_t charged = heldBy(*chunk);
            // Made at its size, a string holds just that, or its built-in
            // room: the charge of the span it replaces, or a little more.
            chunk->bytes = std::string(shared + chunk->sharedBegin, chunk->sharedSize);
            chunk->sharedSize = 0;
            --spans_;
            added += heldBy(*chunk) - charged;
        }
    }
    held_ += added;
    return added;
}

void OutputQueue::clear() {
    std::deque<Chunk>().swap(chunks_);
    back_ = nullptr;
    backRoom_ = 0;
    tail_ = SharedFrame{};
    offset_ = 0;
    held_ = 0;
    spans_ = 0;
}
