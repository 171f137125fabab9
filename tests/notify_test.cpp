// Notifications to the host's callback and the error log file.
#include "core/notify.h"
#include "platform/error_log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using testsupport::NotificationLog;

// The expected codes are plain numbers, not the constants, so a change to the values a host
// receives fails here: alarm is 4 and motion is 2.
TEST(Notify, CallbackGetsHandleCodeValueAndUserData) {
    NotificationLog log;
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    client->Notify(VLNET_NOTIFY_ALARM, 3);
    client->Notify(VLNET_NOTIFY_MOTION, 0x11);
    const auto seen = log.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (testsupport::Notification{client->handle, 4, 3, 77}));
    EXPECT_EQ(seen[1], (testsupport::Notification{client->handle, 2, 0x11, 77}));
}

TEST(Notify, EndOfFileGoesToTheCallbackWithUserDataZero) {
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    {
        // The log is created after the client and still gets the notification, so the callback is
        // looked up when notifying, not fixed when the client is made.
        NotificationLog log;
        client->NotifyEndOfFile();
        const auto seen = log.Take();
        ASSERT_EQ(seen.size(), 1u);
        // Unlike the other notifications, which carry 77, end of file arrives with user data 0.
        EXPECT_EQ(seen[0], (testsupport::Notification{client->handle, 7, 0, 0}));
    }
}

TEST(Notify, ThrowingCallbackDoesNotDisturbTheNotifier) {
    // A lambda without captures converts to the plain function pointer that the call takes.
    VLNET_Startup(0, 0, [](VLNET_HANDLE, int32_t, int32_t, uint32_t) {
        throw std::runtime_error("host failure");
    }, 0);
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    EXPECT_NO_THROW(client->Notify(VLNET_NOTIFY_ALARM, 1));
    EXPECT_NO_THROW(client->NotifyEndOfFile());
    // The callback belongs to the process, not to a client; left in place it would throw in later
    // tests.
    VLNET_Startup(0, 0, nullptr, 0);
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing here creates sub/dir, so the logger has to make the missing folders.
        path_ = dir_.File("sub/dir/vl_log.txt");
        setenv("VLNET_LOG_FILE", path_.c_str(), 1);
        vlnet::SetWallClock(&Clock);
    }
    // The clock and the environment are shared by the whole process and would otherwise carry over
    // into other tests.
    void TearDown() override {
        vlnet::SetWallClock(nullptr);
        unsetenv("VLNET_LOG_FILE");
    }
    // Static, as SetWallClock gets a plain function pointer with no object behind it; the time it
    // returns must be static for the same reason.
    static std::time_t Clock() { return now; }
    static inline std::time_t now = 0;
    testsupport::TempDir dir_;
    std::string path_;
};

TEST_F(LogFileTest, EachLineCarriesTheTimeOfItsOwnCall) {
    std::tm at{};
    at.tm_year = 126;
    at.tm_mon = 11;
    at.tm_mday = 13;
    at.tm_hour = 9;
    at.tm_min = 5;
    at.tm_sec = 7;
    // Lets the C library decide on daylight saving. mktime reads the fields as local time, so the
    // expected stamps do not depend on the machine's time zone.
    at.tm_isdst = -1;
    now = std::mktime(&at);
    vlnet::LogError("CreateFullPath failed!error : %d\n", 2);
    // One hour, one minute and one second: each part of the stamp changes, from 09-05-07 to
    // 10-06-08.
    now += 3600 + 61;
    vlnet::LogError("StopRecord error:%d\n", 28);

    std::ifstream in(path_);
    std::string first, second, extra;
    ASSERT_TRUE(std::getline(in, first));
    ASSERT_TRUE(std::getline(in, second));
    EXPECT_FALSE(std::getline(in, extra));
    EXPECT_EQ(first, "09-05-07  CreateFullPath failed!error : 2");
    EXPECT_EQ(second, "10-06-08  StopRecord error:28");
}

TEST_F(LogFileTest, UnwritableLogDropsTheLineQuietly) {
    // No folder can be created under /proc, not even by root, so the log cannot be opened.
    setenv("VLNET_LOG_FILE", "/proc/vlnet-no-such-dir/vl_log.txt", 1);
    errno = 42;
    vlnet::LogError("lost line %d\n", 1);
    EXPECT_EQ(errno, 42); // callers read errno after logging; it must survive
}

TEST(LogFilePath, FollowsTheEnvironment) {
    unsetenv("VLNET_LOG_FILE");
    setenv("XDG_STATE_HOME", "/var/state-test", 1);
    EXPECT_EQ(vlnet::LogFilePath(), "/var/state-test/vlnet/vl_log.txt");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/tester", 1);
    EXPECT_EQ(vlnet::LogFilePath(), "/home/tester/.local/state/vlnet/vl_log.txt");
    // HOME is still set, so this shows the explicit path winning; it is used as it stands, with
    // nothing appended.
    setenv("VLNET_LOG_FILE", "/tmp/explicit.txt", 1);
    EXPECT_EQ(vlnet::LogFilePath(), "/tmp/explicit.txt");
    unsetenv("VLNET_LOG_FILE");
}

} // namespace
