#pragma once

// A text that many clients are sent over many turns (a place's roster, sent
// whole to every newcomer), kept in blocks of one size that their output
// queues hold rather than copy: a thousand newcomers whose sockets have not
// yet taken the roster hold it once between them, not a thousand times.
// Bytes are added at the end; a block is never added to past its size, so
// what a queue holds of it stays where it is. A change to bytes already
// held by a queue is made in a copy of their block, which the text keeps
// from then on: a queue holds the bytes as they were when it was given
// them.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class BlockText {
  public:
    static constexpr std::size_t BLOCK_BYTES = 16 * 1024;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Its blocks in order, each full but the last.
    const std::vector<std::shared_ptr<std::string>>& blocks() const { return blocks_; }

    void append(std::string_view bytes);
    // Writes `bytes` over those at `at` (all of them within the text).
    void overwrite(std::size_t at, std::string_view bytes);
    // Forgets the text and gives its memory back (blocks a queue holds go
    // when it lets them go).
    void clear();
    // The whole text in one piece.
    std::string str() const;

  private:
    static std::shared_ptr<std::string> newBlock();

    std::vector<std::shared_ptr<std::string>> blocks_;
    std::size_t size_ = 0;
};
