// Notifications as X11 ClientMessages to a real window, under Xvfb (the test is run through
// xvfb-run). The client's thread posts; the host reads the message from its own connection.
#include "core/notify.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

// After gtest: Xlib's None and Bool macros would break its headers.
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

class X11NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "needs an X server (run under xvfb-run)";
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 48, 0, 0, 0);
        XSync(display_, False);
        atom_ = XInternAtom(display_, VLNET_NOTIFY_ATOM, False);
    }
    void TearDown() override {
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
        VLNET_Cleanup(); // closes the library's own notification connection
    }
    // Waits up to two seconds for the next ClientMessage to the window.
    bool NextMessage(XClientMessageEvent &out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ClientMessage && event.xclient.window == window_) {
                    out = event.xclient;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    Display *display_ = nullptr;
    Window window_ = 0;
    Atom atom_ = 0;
};

TEST_F(X11NotifyTest, WithoutCallbackTheWindowGetsTheMessage) {
    VLNET_Startup(0, 0, nullptr, 0);
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    client->notify.window = static_cast<VLNET_WND>(window_);
    client->notify.message = 0x0400 + 17;

    std::thread worker([&] { client->Notify(VLNET_NOTIFY_RECORD, 4); });
    worker.join();
    XClientMessageEvent message{};
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.message_type, atom_);
    EXPECT_EQ(message.format, 32);
    EXPECT_EQ(message.data.l[0], 0x0400 + 17);
    EXPECT_EQ(message.data.l[1], 6);
    EXPECT_EQ(message.data.l[2], 4);

    // End of file never reaches a window, and a callback takes precedence over it.
    client->NotifyEndOfFile();
    EXPECT_FALSE(NextMessage(message));
}

TEST_F(X11NotifyTest, CallbackTakesPrecedenceAndNoWindowMeansNoMessage) {
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    client->notify.window = static_cast<VLNET_WND>(window_);
    {
        testsupport::NotificationLog log;
        client->Notify(VLNET_NOTIFY_ALARM, 2);
        EXPECT_EQ(log.Take().size(), 1u);
    }
    XClientMessageEvent message{};
    EXPECT_FALSE(NextMessage(message));

    client->notify.window = 0;
    client->Notify(VLNET_NOTIFY_ALARM, 2);
    EXPECT_FALSE(NextMessage(message));
}

TEST_F(X11NotifyTest, DestroyedWindowDoesNotHurtTheLibrary) {
    VLNET_Startup(0, 0, nullptr, 0);
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    const Window gone =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    client->notify.window = static_cast<VLNET_WND>(gone);
    client->Notify(VLNET_NOTIFY_ALARM, 1); // must neither crash nor exit

    client->notify.window = static_cast<VLNET_WND>(window_);
    client->Notify(VLNET_NOTIFY_ALARM, 9);
    XClientMessageEvent message{};
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.data.l[2], 9);
}

} // namespace
