// The thread base class and events that every worker of the library is built on.
#include "platform/event.h"
#include "platform/jthread.h"
#include "platform/ticks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
