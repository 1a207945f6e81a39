/*
 * Keeps a session's sent event frames in one byte string; everything before head_ is acknowledged,
 * and the held frames are numbered on from acknowledged_. keep appends a batch's event frames,
 * acknowledge moves head_ frame by frame and cuts the front when worthwhile, after returns the
 * frames past a count for replay, and chatNumbers tells which held numbers are chats.
 */
#include "server/kept_events.h"

#include "protocol/wire_message.h"

namespace {

// Acknowledged bytes are cut off the front once they are this many and at
// least half of what is held, so that trimming costs a copy of at most what
// stays.
constexpr std::size_t TRIM_AFTER_BYTES = 64 * 1024;

}  // namespace

// Walks the frames by their headers' sizes and copies only session events, so sent_ grows by
// exactly the number kept, which is returned.
std::size_t KeptEvents::keep(std::string_view frames) {
    std::size_t kept = 0;
    for (std::size_t at = 0; at + wire::FRAME_HEADER_BYTES < frames.size();) {
        const std::size_t size = wire::frameSize(frames.data() + at);
        if (wire::isSessionEvent(wire::frameType(frames.data() + at))) {
            bytes_.append(frames.data() + at, size);
            ++sent_;
            ++kept;
        }
        at += size;
    }
    return kept;
}

std::size_t KeptEvents::offsetAfter(std::uint32_t skip) const {
    std::size_t at = head_;
    for (std::uint32_t i = 0; i < skip; ++i) {
        at += wire::frameSize(bytes_.data() + at);
    }
    return at;
}

bool KeptEvents::acknowledge(std::uint32_t count) {
    if (!within(count)) {
        return false;
    }
    // With 5 acknowledged and count 8, head_ moves past three held frames.
    head_ = offsetAfter(count - acknowledged_);
    acknowledged_ = count;
    if (head_ == bytes_.size()) {
        const bool large = bytes_.capacity() > TRIM_AFTER_BYTES;
        bytes_.clear();
        if (large) {
            bytes_.shrink_to_fit();  // a backlog that went gives its memory back
        }
        head_ = 0;
    } else if (head_ >= TRIM_AFTER_BYTES && head_ >= bytes_.size() / 2) {
        bytes_.erase(0, head_);
        head_ = 0;
    }
    return true;
}

std::optional<std::string_view> KeptEvents::after(std::uint32_t count) const {
    if (!within(count)) {
        return std::nullopt;
    }
    const std::size_t at = offsetAfter(count - acknowledged_);
    return std::string_view(bytes_).substr(at);
}

std::vector<std::uint32_t> KeptEvents::chatNumbers() const {
    std::vector<std::uint32_t> numbers;
    std::uint32_t number = acknowledged_;
    // The first held frame is numbered acknowledged_ + 1.
    for (std::size_t at = head_; at < bytes_.size(); at += wire::frameSize(bytes_.data() + at)) {
        ++number;
        if (wire::frameType(bytes_.data() + at) == wire::MessageType::Chat) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

void KeptEvents::clear() {
    // sent_ and acknowledged_ are left as they are.
    bytes_ = std::string();
    head_ = 0;
}
