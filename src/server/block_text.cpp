/*
 * Holds text as a vector of shared strings of BLOCK_BYTES each. append fills the last block up to
 * that size before starting a new one, and overwrite copies a block that other owners share before
 * changing it, so they keep the old bytes. size_ tracks the total so str() can reserve once.
 */
#include "server/block_text.h"

#include <algorithm>

std::shared_ptr<std::string> BlockText::newBlock() {
    auto block = std::make_shared<std::string>();
    // The whole block's capacity is reserved up front, so filling it never reallocates.
    block->reserve(BLOCK_BYTES);
    return block;
}

void BlockText::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (blocks_.empty() || blocks_.back()->size() == BLOCK_BYTES) {
            blocks_.push_back(newBlock());
        }
        std::string& last = *blocks_.back();
        // Appending 20,000 bytes to an empty text fills one block with 16,384 and starts a second
        // with 3,616.
        const std::size_t part = std::min(bytes.size(), BLOCK_BYTES - last.size());
        last.append(bytes.data(), part);
        bytes.remove_prefix(part);
        size_ += part;
    }
}

void BlockText::overwrite(std::size_t at, std::string_view bytes) {
    while (!bytes.empty()) {
        // The caller keeps at plus the byte count within size(), so this index is always a block
        // that exists.
        std::shared_ptr<std::string>& block = blocks_[at / BLOCK_BYTES];
        if (block.use_count() > 1) {
            // A queue holds it: the change goes to a copy of the text's own.
            auto copy = newBlock();
            copy->assign(*block);
            block = std::move(copy);
        }
        const std::size_t offset = at % BLOCK_BYTES;
        // The part stops at the block's end; a write crossing a boundary goes on in the next block
        // on the next pass.
        const std::size_t part = std::min(bytes.size(), block->size() - offset);
        block->replace(offset, part, bytes.data(), part);
        bytes.remove_prefix(part);
        at += part;
    }
}

void BlockText::clear() {
    // Swapping with an empty vector releases its capacity too, which clear() on the vector would
    // keep.
    std::vector<std::shared_ptr<std::string>>().swap(blocks_);
    size_ = 0;
}

std::string BlockText::str() const {
    std::string text;
    text.reserve(size_);
    for (const auto& block : blocks_) {
        text += *block;
    }
    return text;
}
