// The thread base class and events that every worker of the library is built on.
#include "platform/event.h"
#include "platform/file_system.h"
#include "platform/jthread.h"
#include "platform/ticks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace {

class Worker : public vlnet::JThread {
public:
    explicit Worker(bool reports) : reports_(reports) {}
    ~Worker() override {
        stop = true;
        Join();
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> ranBeforeStartReturned{false};
    std::atomic<int> loops{0};

protected:
    void Thread() override {
        ranBeforeStartReturned = true;
        if (reports_) {
            ThreadStarted();
        }
        while (reports_ && !stop) {
            ++loops;
            vlnet::SleepMs(1);
        }
    }

private:
    const bool reports_;
};

TEST(JThread, StartReturnsOnceTheThreadRunsAndJoinWaitsForIt) {
    Worker worker(true);
    EXPECT_FALSE(worker.IsRunning());
    ASSERT_TRUE(worker.StartThread());
    EXPECT_TRUE(worker.ranBeforeStartReturned);
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_FALSE(worker.StartThread()); // one thread per object
    worker.stop = true;
    worker.Join();
    EXPECT_FALSE(worker.IsRunning());
    worker.Join(); // a second join is harmless
}

TEST(JThread, BodyThatNeverReportsStillReleasesTheStarter) {
    Worker worker(false);
    ASSERT_TRUE(worker.StartThread()); // would hang if only ThreadStarted released it
    worker.Join();
    EXPECT_FALSE(worker.IsRunning());
}

TEST(JThread, JoinWithoutStartReturns) {
    Worker worker(true);
    worker.Join();
    EXPECT_FALSE(worker.IsRunning());
}

TEST(Event, ManualStaysSetAutoIsConsumedByOneWait) {
    vlnet::Event manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    vlnet::Event automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(Event, WaitWakesWhenAnotherThreadSets) {
    vlnet::Event event(false, false);
    std::thread setter([&] {
        vlnet::SleepMs(10);
        event.Set();
    });
    EXPECT_TRUE(event.Wait(vlnet::kWaitForever));
    setter.join();
}

TEST(Ticks, DistanceToleratesWrapAround) {
    struct Case {
        uint32_t now, start, want;
    };
    const Case cases[] = {
        {1000, 400, 600},
        {400, 1000, 600},            // a start tick in the future counts as a distance too
        {5, 0xFFFFFFFB, 10},         // across the 49-day wrap
        {0xFFFFFFFB, 5, 10},
        {7, 7, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vlnet::TickDistance(c.now, c.start), c.want) << c.now << " " << c.start;
    }
}

} // namespace

#ifndef _WIN32
// The writer drops what is on the disk: the pages well before the mark leave the cache (the
// system takes its pages in blocks of up to 2 MiB, and keeps a block the mark cuts), those from
// the mark on stay, and the file's bytes are unchanged.
TEST(DropWrittenPages, DropsThePagesBeforeTheMarkOnly) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::string path = (std::filesystem::temp_directory_path() / "vlnet-drop-XXXXXX").string();
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    struct statfs where {};
    if (fstatfs(fd, &where) == 0 && where.f_type == TMPFS_MAGIC) {
        close(fd);
        std::filesystem::remove(path);
        GTEST_SKIP() << "a memory file system keeps its pages";
    }
    std::FILE *file = fdopen(fd, "w+b");
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    const size_t pages = (8u << 20) / page;
    std::vector<uint8_t> bytes(pages * page + 100);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    }
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_TRUE(vlnet::SyncToDisk(fd));
    auto resident = [&] {
        void *map = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
        std::vector<unsigned char> in((bytes.size() + page - 1) / page);
        EXPECT_NE(map, MAP_FAILED);
        EXPECT_EQ(mincore(map, bytes.size(), in.data()), 0);
        munmap(map, bytes.size());
        std::vector<bool> out;
        for (const unsigned char flags : in) {
            out.push_back((flags & 1) != 0);
        }
        return out;
    };
    vlnet::DropWrittenPages(file, 0); // nothing before the start: nothing goes
    EXPECT_EQ(resident(), std::vector<bool>(pages + 1, true));
    const size_t mark = pages * 3 / 4;
    vlnet::DropWrittenPages(file, mark * page + 10);
    const std::vector<bool> after = resident();
    const size_t wellBefore = (4u << 20) / page;
    EXPECT_EQ(std::vector<bool>(after.begin(), after.begin() + wellBefore),
              std::vector<bool>(wellBefore, false));
    EXPECT_EQ(std::vector<bool>(after.begin() + mark, after.end()),
              std::vector<bool>(pages + 1 - mark, true));
    std::vector<uint8_t> back(bytes.size());
    ASSERT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, bytes);
    std::fclose(file);
    std::filesystem::remove(path);
}
#endif
