// A client's waiting output: frames packed into chunks, sent in order, their
// memory counted while held and given back once sent.

#include "server/output_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string unsent(const OutputQueue& queue, const char* shared = nullptr) {
    net::Piece pieces[64];
    std::string bytes;
    const int filled = queue.gather(pieces, 64, shared);
    for (int i = 0; i < filled; ++i) {
        bytes.append(pieces[i].data, pieces[i].size);
    }
    return bytes;
}

TEST(OutputQueue, PacksFramesInOrderAndCountsExactlyWhatItHolds) {
    OutputQueue queue;
    std::string expected;
    std::size_t counted = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string frame = "frame " + std::to_string(i) + ";";
        const std::size_t cost = queue.costOf(frame.size());
        const std::size_t added = queue.push(frame);
        EXPECT_EQ(added, cost) << i;
        counted += added;
        expected += frame;
    }
    EXPECT_EQ(queue.heldBytes(), counted);
    EXPECT_EQ(unsent(queue), expected);
    // Thousands of small frames take a few chunks, not an allocation each.
    net::Piece pieces[64];
    EXPECT_LE(static_cast<std::size_t>(queue.gather(pieces, 64)),
              expected.size() / OutputQueue::CHUNK_BYTES + 2);

    // Sent a little at a time: what is left is the rest, in order.
    queue.consume(7);
    EXPECT_EQ(unsent(queue), expected.substr(7));
    queue.consume(expected.size());
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.heldBytes(), 0u);
}

TEST(OutputQueue, AFrameLargerThanAChunkTravelsWholeInChunksOfOneSize) {
    OutputQueue queue;
    std::string expected;
    for (const std::size_t size : {std::size_t{5}, OutputQueue::CHUNK_BYTES * 2 + 3,
                                   OutputQueue::CHUNK_BYTES - 1, OutputQueue::CHUNK_BYTES * 3}) {
        const std::string frame(size, static_cast<char>('a' + expected.size() % 26));
        const std::size_t cost = queue.costOf(frame.size());
        EXPECT_EQ(queue.push(frame), cost) << size;
        expected += frame;
    }
    EXPECT_EQ(unsent(queue), expected);
    net::Piece pieces[64];
    const int filled = queue.gather(pieces, 64);
    for (int i = 0; i < filled; ++i) {
        EXPECT_LE(pieces[i].size, OutputQueue::CHUNK_BYTES) << i;
    }
    queue.clear();
    EXPECT_EQ(queue.heldBytes(), 0u);
    EXPECT_EQ(unsent(queue), "");
}

// A turn's shared frames: those that follow on one another make one span,
// sent in the order queued among the queue's own frames; what is unsent when
// the turn's buffer is reused stays, as the queue's own.
TEST(OutputQueue, SharedFramesKeepTheirOrderAndOutliveTheTurnsBuffer) {
    OutputQueue queue;
    std::string shared;  // the turn's buffer of shared frames
    std::string expected;
    std::size_t counted = 0;
    auto pushShared = [&](const std::string& frame) {
        const SharedFrame at{shared.size(), frame.size()};
        shared += frame;
        const std::size_t cost = queue.costOf(at);
        EXPECT_EQ(queue.push(at, shared.data()), cost) << frame;
        counted += cost;
        expected += frame;
    };
    auto pushOwn = [&](const std::string& frame) {
        counted += queue.push(frame, shared.data());
        expected += frame;
    };
    pushShared("one;");
    pushShared("two;");       // follows on: the same span
    shared += "not for it;";  // a frame the others got
    pushShared("three;");
    pushOwn("own;");
    pushShared("four;");
    EXPECT_EQ(unsent(queue, shared.data()), expected);
    net::Piece pieces[64];
    EXPECT_EQ(queue.gather(pieces, 64, shared.data()), 4);
    EXPECT_EQ(queue.heldBytes(), counted);

    queue.consume(5);  // into the first span
    EXPECT_TRUE(queue.holdsShared());
    counted += queue.ownSharedFrames(shared.data());
    std::fill(shared.begin(), shared.end(), '#');  // the next turn's
    EXPECT_FALSE(queue.holdsShared());
    EXPECT_EQ(unsent(queue, shared.data()), expected.substr(5));
    EXPECT_EQ(queue.heldBytes(), counted);

    // A new turn's span after what was kept.
    shared.clear();
    pushShared("five;");
    queue.consume(expected.size() - 5 - 2);
    EXPECT_EQ(unsent(queue, shared.data()), "e;");
    queue.consume(2);
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.holdsShared());
    EXPECT_EQ(queue.heldBytes(), 0u);
}

}  // namespace
