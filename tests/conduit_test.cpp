/*
 * Drives CBufferConduit through the two modes chosen by Init's second argument. With true, writes
 * gather into an open frame until it is closed, and ReadFrame takes the oldest closed frame; with
 * false, Read takes exactly the asked number of bytes or nothing. Single-threaded cases use the
 * fixture's conduit to check what a refused, empty or short call leaves behind. The threaded ones
 * check that a waiting Read wakes on Write or Abort and that frames cross between threads intact.
 * Init comes before any data, and after Abort the conduit refuses work until Clear.
 */
#include "pipeline/conduit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts up from `seed` and wraps as uint8_t does, so Bytes(3, 254) is 254, 255, 0. Neighbouring
// bytes differ, which makes a shifted or reordered copy show up in a comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

// GoogleTest builds a new fixture for each test, so each one starts with a conduit that has not
// been through Init; a shared one would refuse the second test's Init.
struct ConduitTest : ::testing::Test {
    CBufferConduit conduit;
    void InitFrames(int32_t size) { ASSERT_TRUE(conduit.Init(size, true)); }
    void InitBytes(int32_t size) { ASSERT_TRUE(conduit.Init(size, false)); }
};

TEST_F(ConduitTest, InitOnlyOnceAndSizeZeroHasNoRing) {
    InitFrames(1024);
    EXPECT_FALSE(conduit.Init(1024, true));
    CBufferConduit empty;
    EXPECT_FALSE(empty.Init(0, true));
    EXPECT_FALSE(empty.Write("x", 1, 1, 0, 0));
}

// 2000 of the 2048 bytes are taken, which leaves 48. The 100 new bytes must be refused whole:
// neither 48 of them stored nor old bytes overwritten.
TEST_F(ConduitTest, RefusedWriteKeepsWhatIsHeld) {
    InitBytes(2048);
    const auto held = Bytes(2000, 1);
    ASSERT_TRUE(conduit.Write(held.data(), 2000, 0, 0, 0));
    const auto more = Bytes(100, 9);
    EXPECT_FALSE(conduit.Write(more.data(), 100, 0, 0, 0));
    EXPECT_EQ(conduit.GetDataSize(), 2000);
    std::vector<uint8_t> out(2000);
    // Starts at -1 so that the 0 checked below can only have been written by Read.
    int32_t remaining = -1;
    ASSERT_EQ(conduit.Read(out.data(), 2000, &remaining, 0), 2000);
    EXPECT_EQ(out, held);
    EXPECT_EQ(remaining, 0);
}

TEST_F(ConduitTest, WriteEndingAtRingEndWrapsToStart) {
    InitFrames(1000);
    std::vector<uint8_t> out(1000);
    const auto first = Bytes(600, 0);
    // Reading this frame frees its room but leaves the write position at 600, which is why the
    // next 400 bytes reach the end of the ring.
    ASSERT_TRUE(conduit.Write(first.data(), 600, 1, 1, 0));
    ASSERT_EQ(conduit.ReadFrame(out.data(), 1000, nullptr, nullptr), 600);
    // 400 bytes end exactly at the end of the ring; the next write must begin at offset 0.
    const auto second = Bytes(400, 50);
    ASSERT_TRUE(conduit.Write(second.data(), 400, 1, 2, 0));
    const auto third = Bytes(300, 90);
    ConduitFrameInfo info{};
    // Written while the 400-byte frame is still unread: 700 of 1000 bytes are then held, so the
    // wrap must not disturb what waits at the end.
    ASSERT_TRUE(conduit.Write(third.data(), 300, 1, 3, 0));
    ASSERT_EQ(conduit.ReadFrame(out.data(), 1000, nullptr, &info), 400);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin()));
    int32_t left = -1;
    ASSERT_EQ(conduit.ReadFrame(out.data(), 1000, &left, &info), 300);
    EXPECT_TRUE(std::equal(third.begin(), third.end(), out.begin()));
    EXPECT_EQ(info.timestamp, 3u);
    EXPECT_EQ(left, 0);
    // A frame that itself wraps around the end comes out whole and in order.
    const auto wrapping = Bytes(900, 7);
    // The write position is now 300, so 700 bytes go up to the end of the ring and the last 200 to
    // its start.
    ASSERT_TRUE(conduit.Write(wrapping.data(), 900, 1, 4, 0));
    ASSERT_EQ(conduit.ReadFrame(out.data(), 1000, nullptr, &info), 900);
    EXPECT_TRUE(std::equal(wrapping.begin(), wrapping.end(), out.begin()));
}

TEST_F(ConduitTest, PiecesClosedByEndFrameMakeOneFrame) {
    InitFrames(4096);
    const auto a = Bytes(10, 0), b = Bytes(20, 10), c = Bytes(30, 30);
    for (const auto *piece : {&a, &b, &c}) {
        // The third argument 0 leaves the frame open. The 99s are given as timestamp and extra to
        // show that they are dropped: the frame carries the values passed to EndFrame.
        ASSERT_TRUE(conduit.Write(piece->data(), static_cast<int32_t>(piece->size()), 0, 99, 99));
    }
    EXPECT_EQ(conduit.GetFrameCount(), 0);
    conduit.EndFrame(1234, 5);
    EXPECT_EQ(conduit.GetFrameCount(), 1);
    // Nothing written since: no empty frame is queued.
    conduit.EndFrame(9999, 0);
    EXPECT_EQ(conduit.GetFrameCount(), 1);

    std::vector<uint8_t> out(64);
    ConduitFrameInfo info{};
    ASSERT_EQ(conduit.ReadFrame(out.data(), 64, nullptr, &info), 60);
    EXPECT_EQ(info.length, 60);
    EXPECT_EQ(info.timestamp, 1234u);
    EXPECT_EQ(info.extra, 5u);
    const auto expected = Bytes(60, 0); // the three pieces were 0-9, 10-29 and 30-59
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
}

TEST_F(ConduitTest, EndOfFrameOtherThanOneLeavesFrameOpen) {
    InitFrames(4096);
    // A test for nonzero instead of exactly 1 would close the frame here and queue "abc" by
    // itself.
    ASSERT_TRUE(conduit.Write("abc", 3, 2, 0, 0));
    EXPECT_EQ(conduit.GetFrameCount(), 0);
    ASSERT_TRUE(conduit.Write("de", 2, 1, 7, 0));
    // Zero-filled, so the five bytes read are followed by the terminator that EXPECT_STREQ needs.
    char out[8] = {};
    ASSERT_EQ(conduit.ReadFrame(out, sizeof out, nullptr, nullptr), 5);
    EXPECT_STREQ(out, "abcde");
}

TEST_F(ConduitTest, EmptyReadFrameTakesNothingAndLaterFramesStillCome) {
    InitFrames(4096);
    char out[16];
    EXPECT_EQ(conduit.ReadFrame(out, sizeof out, nullptr, nullptr), 0);
    ASSERT_TRUE(conduit.Write("abcd", 4, 1, 7, 0));
    ConduitFrameInfo info{};
    ASSERT_EQ(conduit.ReadFrame(out, sizeof out, nullptr, &info), 4);
    EXPECT_EQ(info.timestamp, 7u);
    EXPECT_EQ(std::string(out, 4), "abcd");
}

TEST_F(ConduitTest, ShortByteReadTakesNothing) {
    InitBytes(2048);
    const auto held = Bytes(799, 3);
    ASSERT_TRUE(conduit.Write(held.data(), 799, 0, 0, 0));
    std::vector<uint8_t> out(800);
    // One byte short of the request, with no waiting time: Read gives 0 rather than the 799 bytes
    // it has, and leaves them in place.
    EXPECT_EQ(conduit.Read(out.data(), 800, nullptr, 0), 0);
    EXPECT_EQ(conduit.GetDataSize(), 799);
    // The starved reader sleeps until the next write; then the bytes come out whole, in order.
    ASSERT_TRUE(conduit.Write("\x42", 1, 0, 0, 0));
    ASSERT_EQ(conduit.Read(out.data(), 800, nullptr, 0), 800);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), out.begin()));
    EXPECT_EQ(out[799], 0x42);
}

TEST_F(ConduitTest, FrameLongerThanBufferStaysQueued) {
    InitFrames(4096);
    const auto big = Bytes(100, 0);
    ASSERT_TRUE(conduit.Write(big.data(), 100, 1, 1, 0));
    std::vector<uint8_t> out(100);
    ConduitFrameInfo info{};
    // One byte too small. The frame is neither cut nor dropped, so the caller can come back with a
    // larger buffer.
    EXPECT_EQ(conduit.ReadFrame(out.data(), 99, nullptr, &info), 0);
    EXPECT_EQ(info.length, 100); // the caller learns how much room it needs
    EXPECT_EQ(conduit.GetFrameCount(), 1);
    EXPECT_EQ(conduit.ReadFrame(out.data(), 100, nullptr, nullptr), 100);
}

TEST_F(ConduitTest, ReadFrameOnByteConduitOrNullBufferIsRefused) {
    InitBytes(4096);
    ASSERT_TRUE(conduit.Write("abcd", 4, 1, 0, 0));
    char out[8];
    // The end-of-frame argument of the write above has no effect in byte mode: there is no frame
    // to read, and the four bytes stay held.
    EXPECT_EQ(conduit.ReadFrame(out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(conduit.Read(nullptr, 4, nullptr, 0), 0);
    EXPECT_EQ(conduit.GetDataSize(), 4);
}

TEST_F(ConduitTest, AbortStopsEverythingUntilClear) {
    InitFrames(4096);
    ASSERT_TRUE(conduit.Write("abcd", 4, 1, 0, 0));
    conduit.Abort();
    char out[8];
    EXPECT_FALSE(conduit.Write("x", 1, 1, 0, 0));
    EXPECT_EQ(conduit.ReadFrame(out, 8, nullptr, nullptr), 0);
    // The abort outranks the 1000 ms wait: Read comes back with 0 although the conduit still holds
    // four bytes.
    EXPECT_EQ(conduit.Read(out, 4, nullptr, 1000), 0);

    // Clear lifts the abort and also drops the old frame, so the read below must give "efgh" and
    // not "abcd".
    conduit.Clear();
    EXPECT_EQ(conduit.GetDataSize(), 0);
    EXPECT_EQ(conduit.GetFrameCount(), 0);
    ASSERT_TRUE(conduit.Write("efgh", 4, 1, 0, 0));
    ASSERT_EQ(conduit.ReadFrame(out, 8, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(out, 4), "efgh");
}

TEST_F(ConduitTest, AbortWakesBlockedByteReader) {
    InitBytes(4096);
    std::atomic<int32_t> result{-1};
    std::thread reader([&] {
        char out[16];
        result = conduit.Read(out, 16, nullptr, 60000);
    });
    // Gives the reader time to start waiting. Should it be late, Read meets the abort on entry and
    // still returns 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    conduit.Abort();
    reader.join(); // hangs for a minute if Abort did not wake the reader
    EXPECT_EQ(result, 0);
}

TEST_F(ConduitTest, ByteReaderWakesOnWrite) {
    InitBytes(4096);
    std::atomic<int32_t> result{-1};
    std::thread reader([&] {
        char out[4];
        result = conduit.Read(out, 4, nullptr, 60000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the reader is not waiting yet, it finds the four bytes on arrival, so the result is 4 in
    // either order.
    ASSERT_TRUE(conduit.Write("wxyz", 4, 0, 0, 0));
    reader.join();
    EXPECT_EQ(result, 4);
}

TEST_F(ConduitTest, ClearEmptiesQueuedFramesAndOpenFrame) {
    InitFrames(4096);
    ASSERT_TRUE(conduit.Write("ab", 2, 1, 0, 0));
    ASSERT_TRUE(conduit.Write("cd", 2, 0, 0, 0));
    conduit.Clear();
    conduit.EndFrame(1, 0); // the open piece was dropped too
    EXPECT_EQ(conduit.GetFrameCount(), 0);
    EXPECT_EQ(conduit.GetDataSize(), 0);
}

TEST_F(ConduitTest, NegativeLengthIsRefused) {
    InitFrames(4096);
    // The length is signed; taken as unsigned, -1 would become an enormous size.
    EXPECT_FALSE(conduit.Write("ab", -1, 1, 0, 0));
    EXPECT_EQ(conduit.GetDataSize(), 0);
}

// Frames pass between two threads whole, in order, with nothing lost or split, while the
// producer keeps meeting a full ring.
TEST(ConduitConcurrency, ProducerConsumerKeepFramesWhole) {
    CBufferConduit conduit;
    ASSERT_TRUE(conduit.Init(64 * 1024, true));
    constexpr int kFrames = 3000;
    std::thread producer([&] {
        std::vector<uint8_t> frame;
        for (int i = 0; i < kFrames; ++i) {
            // Sizes run from 1 to 9000 and jump about: frames 0, 1 and 2 have 1, 7920 and 6839
            // bytes. This moves the wrap point through the frames. The fill byte repeats after 256
            // frames, so the timestamp carries the full number.
            frame.assign(static_cast<size_t>(1 + (i * 7919) % 9000), static_cast<uint8_t>(i));
            // A refused write stores nothing, so the same frame can be offered again until the
            // reader has made room.
            while (!conduit.Write(frame.data(), static_cast<int32_t>(frame.size()), 1,
                                  static_cast<uint32_t>(i), 0)) {
                std::this_thread::yield();
            }
        }
    });
    // Larger than the longest frame, 9000 bytes, so a 0 from ReadFrame below means that no frame
    // is ready, not that the buffer is too small.
    std::vector<uint8_t> out(16384);
    int received = 0;
    while (received < kFrames) {
        ConduitFrameInfo info{};
        const int32_t n =
            conduit.ReadFrame(out.data(), static_cast<int32_t>(out.size()), nullptr, &info);
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(info.timestamp, static_cast<uint32_t>(received));
        ASSERT_EQ(n, 1 + (received * 7919) % 9000);
        for (int32_t j = 0; j < n; ++j) {
            ASSERT_EQ(out[static_cast<size_t>(j)], static_cast<uint8_t>(received));
        }
        ++received;
    }
    producer.join();
    EXPECT_EQ(conduit.GetDataSize(), 0);
}

} // namespace
