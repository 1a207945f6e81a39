#include "console/output_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A reader the test controls: it takes everything, or stalls until let go,
// or refuses; and it records what the writer told.
class Reader {
  public:
    enum class Mode { Take, Stall, Refuse };

    OutputWriter::Sink sink() {
        return [this](const char* data, std::size_t size) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++calls_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return mode_ != Mode::Stall; });
            if (mode_ == Mode::Refuse) {
                return false;
            }
            taken_.append(data, size);
            return true;
        };
    }
    // Takes at once up to `limit` bytes of each text, unless refusing: a
    // stalled write of the thread's may leave room for a short one.
    OutputWriter::TrySink trySink() {
        return [this](const char* data, std::size_t size) -> std::size_t {
            std::lock_guard<std::mutex> lock(mutex_);
            if (mode_ == Mode::Refuse) {
                return 0;
            }
            const std::size_t n = std::min(size, tryLimit_);
            taken_.append(data, n);
            return n;
        };
    }
    void limitTry(std::size_t limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        tryLimit_ = limit;
    }
    OutputWriter::Notices notices() {
        OutputWriter::Notices notices;
        notices.failed = [this] { tell("failed"); };
        notices.workingAgain = [this](long long lines) {
            tell("working, lost " + std::to_string(lines));
        };
        notices.skipped = [this](long long lines) { tell("skipped " + std::to_string(lines)); };
        return notices;
    }
    void set(Mode mode) {
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = mode;
        changed_.notify_all();
    }
    // Waits until the writer is inside the sink (a stalled write under way).
    void awaitCall(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= count; });
    }
    int calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::string taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }
    std::vector<std::string> told() {
        std::lock_guard<std::mutex> lock(mutex_);
        return told_;
    }

  private:
    void tell(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        told_.push_back(what);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::Take;
    std::size_t tryLimit_ = SIZE_MAX;
    int calls_ = 0;
    std::string taken_;
    std::vector<std::string> told_;
};

std::string lineNumbered(int i) {
    // Every byte value but the line end, so that nothing is rewritten on the way.
    return "line " + std::to_string(i) + " \x01\xFF\xC0\t\r" + std::string(40, 'a' + i % 26) + "\n";
}

}  // namespace

TEST(OutputWriter, ALiveReaderGetsEveryByteInOrderABurstInAFewWrites) {
    Reader reader;
    OutputWriter writer(reader.sink(), 1 << 20, reader.notices());
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(writer.write(lineNumbered(i)));
        expected += lineNumbered(i);
    }
    ASSERT_TRUE(writer.drain(10000));
    EXPECT_EQ(reader.taken(), expected);
    EXPECT_TRUE(reader.told().empty());
    // 2000 lines handed over at once are gathered, not written one by one
    // (about 110 KiB: a few writes of up to GATHER_BYTES, whatever the timing).
    EXPECT_LT(reader.calls(), 100);
    // A line on its own is not held back for the gathering by whoever waits.
    EXPECT_TRUE(writer.write(lineNumbered(1)));
    ASSERT_TRUE(writer.drain(10000));
    EXPECT_EQ(reader.taken(), expected + lineNumbered(1));
}

TEST(OutputWriter, AStalledReaderCostsOnlyWhatPassesTheBoundAndIsToldWhenItReadsAgain) {
    Reader reader;
    const std::size_t bound = 10 * lineNumbered(0).size();
    OutputWriter writer(reader.sink(), bound, reader.notices());
    reader.set(Reader::Mode::Stall);
    ASSERT_TRUE(writer.write(lineNumbered(0)));
    reader.awaitCall(1);  // the first line is in the reader's hands, stuck
    std::string expected = lineNumbered(0);
    int accepted = 1;
    for (int i = 1; i < 30; ++i) {
        // Handing over never waits for the reader.
        if (writer.write(lineNumbered(i))) {
            expected += lineNumbered(i);
            ++accepted;
        }
    }
    EXPECT_EQ(accepted, 10);
    EXPECT_FALSE(writer.drain(50));
    reader.set(Reader::Mode::Take);
    ASSERT_TRUE(writer.drain(10000));
    EXPECT_EQ(reader.taken(), expected);
    EXPECT_EQ(reader.told(), std::vector<std::string>{"skipped 20"});
    // Room again once read: later lines go as before.
    EXPECT_TRUE(writer.write(lineNumbered(99)));
    ASSERT_TRUE(writer.drain(10000));
    EXPECT_EQ(reader.taken(), expected + lineNumbered(99));
}

TEST(OutputWriter, AFailingReaderIsToldOnceAndAgainWhenItWorks) {
    Reader reader;
    OutputWriter writer(reader.sink(), 1 << 20, reader.notices());
    reader.set(Reader::Mode::Refuse);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(writer.write(lineNumbered(i)));
        ASSERT_TRUE(writer.drain(10000));
    }
    EXPECT_EQ(reader.told(), std::vector<std::string>{"failed"});
    reader.set(Reader::Mode::Take);
    EXPECT_TRUE(writer.write(lineNumbered(5)));
    ASSERT_TRUE(writer.drain(10000));
    EXPECT_EQ(reader.taken(), lineNumbered(5));
    EXPECT_EQ(reader.told(), (std::vector<std::string>{"failed", "working, lost 5"}));
}

TEST(OutputWriter, ALineOnItsOwnLeavesFromTheCallerAndEveryByteKeepsItsOrder) {
    Reader reader;
    OutputWriter writer(reader.sink(), 1 << 20, reader.notices(), reader.trySink());
    const auto pause = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * OutputWriter::GATHER_MS));
    };
    // A few lines in a row: written before write returns, without the thread.
    std::string expected;
    for (int i = 0; i < OutputWriter::DIRECT_LINES; ++i) {
        ASSERT_TRUE(writer.write(lineNumbered(i)));
        expected += lineNumbered(i);
    }
    EXPECT_EQ(reader.taken(), expected);
    EXPECT_EQ(reader.calls(), 0);
    // A burst past them, then lines the reader takes only part of at once:
    // whichever way each piece leaves, every byte arrives once and in order.
    for (int i = OutputWriter::DIRECT_LINES; i < 300; ++i) {
        ASSERT_TRUE(writer.write(lineNumbered(i)));
        expected += lineNumbered(i);
    }
    reader.limitTry(7);
    for (int i = 300; i < 303; ++i) {
        pause();
        ASSERT_TRUE(writer.write(lineNumbered(i)));
        expected += lineNumbered(i);
    }
    ASSERT_TRUE(writer.drain(10000));
    EXPECT_EQ(reader.taken(), expected);
    EXPECT_LT(reader.calls(), 20);  // the burst was gathered
    // Nothing passes what the thread is still writing.
    reader.limitTry(0);
    reader.set(Reader::Mode::Stall);
    const int calls = reader.calls();
    pause();
    ASSERT_TRUE(writer.write(lineNumbered(350)));
    reader.awaitCall(calls + 1);
    reader.limitTry(SIZE_MAX);
    pause();
    ASSERT_TRUE(writer.write(lineNumbered(351)));
    reader.set(Reader::Mode::Take);
    ASSERT_TRUE(writer.drain(10000));
    expected += lineNumbered(350) + lineNumbered(351);
    EXPECT_EQ(reader.taken(), expected);
    // While the reader fails, nothing is tried at once: the thread tells of
    // the failure, and of the lines lost, once writing works again.
    reader.set(Reader::Mode::Refuse);
    pause();
    ASSERT_TRUE(writer.write(lineNumbered(400)));
    ASSERT_TRUE(writer.drain(10000));
    reader.set(Reader::Mode::Take);
    pause();
    ASSERT_TRUE(writer.write(lineNumbered(401)));
    ASSERT_TRUE(writer.drain(10000));
    EXPECT_EQ(reader.taken(), expected + lineNumbered(401));
    EXPECT_EQ(reader.told(), (std::vector<std::string>{"failed", "working, lost 1"}));
}
