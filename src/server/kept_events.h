#pragma once

// The events a kept session (protocol version 3) was sent and its client has
// not yet acknowledged, in order, so that a client that comes back on a new
// connection gets exactly what it missed. Events are numbered from 1 in the
// order queued; counts wrap at 2^32, and every comparison is of differences,
// so a session may run past any number of events.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KeptEvents {
  public:
    // Numbering goes on from `start` events already sent and acknowledged
    // (0 for a new session).
    explicit KeptEvents(std::uint32_t start = 0) : sent_(start), acknowledged_(start) {}

    // Keeps the events among `frames` (whole encoded frames, any types);
    // returns how many it kept.
    std::size_t keep(std::string_view frames);
    // The client has taken `count` events in all. False, changing nothing,
    // when that is more than it was sent or fewer than it acknowledged
    // before.
    bool acknowledge(std::uint32_t count);
    // The events after the first `count` in all, as whole frames; nullopt
    // when `count` is more than it was sent or fewer than it acknowledged
    // (those are no longer kept).
    std::optional<std::string_view> after(std::uint32_t count) const;

    std::uint32_t sent() const { return sent_; }
    std::uint32_t acknowledged() const { return acknowledged_; }
    // Bytes of the frames kept.
    std::size_t size() const { return bytes_.size() - head_; }
    // Memory held, to weigh against the output budgets.
    std::size_t heldBytes() const { return bytes_.capacity(); }
    // The numbers of the chat lines kept, in order.
    std::vector<std::uint32_t> chatNumbers() const;
    void clear();

  private:
    // True when `count` lies between what was acknowledged and what was sent.
    bool within(std::uint32_t count) const {
        return static_cast<std::uint32_t>(count - acknowledged_) <=
               static_cast<std::uint32_t>(sent_ - acknowledged_);
    }
    // The offset of the frame after the first `skip` frames kept.
    std::size_t offsetAfter(std::uint32_t skip) const;

    std::string bytes_;
    std::size_t head_ = 0;  // where the first frame not acknowledged starts
    std::uint32_t sent_ = 0;
    std::uint32_t acknowledged_ = 0;
};
