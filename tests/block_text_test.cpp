// A text kept in blocks for many output queues: each queue sends the text as
// it was when given it, whatever the text becomes after, and the bytes are
// held once however many queues wait to send them.

#include "server/block_text.h"

#include <gtest/gtest.h>

#include <string>

#include "server/output_queue.h"

namespace {

std::string unsent(const OutputQueue& queue, const char* shared = nullptr) {
    net::Piece pieces[256];
    std::string bytes;
    const int filled = queue.gather(pieces, 256, shared);
    for (int i = 0; i < filled; ++i) {
        bytes.append(pieces[i].data, pieces[i].size);
    }
    return bytes;
}

// Frames of a few sizes, so that some straddle two blocks.
std::string frameNumbered(int i) {
    // Appended piece by piece: GCC 12 warns falsely (restrict) on a literal
    // joined to a temporary string here.
    std::string frame = "<";
    frame.append(static_cast<std::size_t>(20 + i % 37), static_cast<char>('a' + i % 26));
    frame += std::to_string(i);
    frame += '>';
    return frame;
}

TEST(BlockText, AppendsAndOverwritesAcrossBlocks) {
    BlockText text;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        text.append(frameNumbered(i));
        expected += frameNumbered(i);
    }
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_EQ(text.str(), expected);
    EXPECT_EQ(text.blocks().size(),
              (expected.size() + BlockText::BLOCK_BYTES - 1) / BlockText::BLOCK_BYTES);
    // A change that straddles a block's end, one inside a block, the last bytes.
    for (const std::size_t at : {BlockText::BLOCK_BYTES - 3, std::size_t{5}, expected.size() - 4}) {
        text.overwrite(at, "WXYZ");
        expected.replace(at, 4, "WXYZ");
        EXPECT_EQ(text.str(), expected) << at;
    }
    text.clear();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.str(), "");
    EXPECT_TRUE(text.blocks().empty());
}

// Queues given the text at different moments each send it as it was then,
// between frames of their own and of the turn's shared buffer, in order;
// the blocks they hold are the text's own, not copies, until the text
// changes bytes a queue holds.
TEST(BlockText, QueuesSendTheTextAsItWasWhenGivenIt) {
    BlockText text;
    std::string shared = "shared;";
    for (int i = 0; i < 700; ++i) {
        text.append(frameNumbered(i));
    }
    const std::string first = text.str();
    OutputQueue early;
    early.push("own;");
    early.push(SharedFrame{0, shared.size()}, shared.data());
    std::size_t counted = early.heldBytes();
    const std::size_t cost = OutputQueue::costOf(text);
    EXPECT_EQ(early.push(text, shared.data()), cost);
    counted += cost;
    counted += early.costOf(6);
    early.push("after;");
    EXPECT_EQ(unsent(early, shared.data()), "own;shared;" + first + "after;");
    // Held, not copied: charged for the references alone.
    EXPECT_LT(cost, first.size() / 100);
    EXPECT_EQ(early.heldBytes(), counted);
    EXPECT_EQ(text.blocks().front().use_count(), 2);

    // The text grows and changes where the early queue holds it.
    const std::string moved(frameNumbered(3).size(), 'M');
    text.overwrite(first.find(frameNumbered(3)), moved);
    text.append(frameNumbered(700));
    std::string now = first;
    now.replace(first.find(frameNumbered(3)), moved.size(), moved);
    now += frameNumbered(700);
    OutputQueue late;
    late.push(text, nullptr);
    EXPECT_EQ(unsent(late), now);
    EXPECT_EQ(unsent(early, shared.data()), "own;shared;" + first + "after;");
    EXPECT_EQ(text.blocks().front().use_count(), 2);  // a copy of the text's own, held by `late`

    // Sent bit by bit, across its blocks' ends; cleared, a queue lets them go.
    std::string left = unsent(early, shared.data());
    for (const std::size_t part : {std::size_t{3}, std::size_t{9000}, BlockText::BLOCK_BYTES}) {
        early.consume(part);
        left.erase(0, part);
        EXPECT_EQ(unsent(early, shared.data()), left) << part;
    }
    early.consume(left.size());
    EXPECT_TRUE(early.empty());
    EXPECT_EQ(early.heldBytes(), 0u);
    late.clear();
    EXPECT_EQ(text.blocks().back().use_count(), 1);
    EXPECT_EQ(late.heldBytes(), 0u);
}

}  // namespace
