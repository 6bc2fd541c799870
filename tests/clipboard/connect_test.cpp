// The clipboard's X connection is made off the keyer thread: every connect
// (at start and when a lost server is looked for again) runs on the
// connector's thread, and the keyer's reads go on, without waiting, while a
// connect has not returned. The thread that builds and reads the clipboard
// here stands for the keyer thread.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QtApp.h"
#include "Xvfb.h"
#include "platform/real/XcbClipboard.h"

namespace zor::test {
namespace {

using Clock = std::chrono::steady_clock;

// Connects as xcb_connect does, noting the thread of each call; while shut,
// a call waits at the gate (a server that takes its time).
class RecordingConnect {
public:
    XcbClipboard::Options Options() {
        XcbClipboard::Options options;
        options.connect = [this](const char* display, int* screen) {
            {
                std::unique_lock lock(mutex_);
                threads_.push_back(std::this_thread::get_id());
                changed_.notify_all();
                changed_.wait(lock, [this] { return open_; });
            }
            return xcb_connect(display, screen);
        };
        return options;
    }
    void Shut() {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until n calls have come; false after 10 s.
    bool WaitForCalls(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return threads_.size() >= n; });
    }
    std::vector<std::thread::id> Threads() {
        const std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::vector<std::thread::id> threads_;
};

// Ticks as the keyer does until done() accepts ReadText's result or 15 s passed.
bool TickUntil(XcbClipboard& clipboard, bool want) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    std::string text;
    while (clipboard.ReadText(text) != want) {
        if (Clock::now() >= deadline) return false;
        RunLoopFor(10);
    }
    return true;
}

// A display number no server has now. The range is one -displayfd never
// hands out first, so no other test's server takes it meanwhile.
int FreeDisplay(Xvfb& server) {
    for (int number = 400; number < 500; ++number) {
        if (server.Start(number).empty()) {
            server.Stop();
            return number;
        }
    }
    return -1;
}

TEST(ClipboardConnectTest, AbsentServerThatAppearsIsConnectedWithoutTheKeyerWaiting) {
    App();
    Xvfb server;
    const int number = FreeDisplay(server);
    ASSERT_NE(number, -1) << "no free display in :400 to :499";
    const std::string display = server.Display();

    RecordingConnect connect;
    connect.Shut();
    XcbClipboard clipboard(display.c_str(), 0, connect.Options());
    ASSERT_TRUE(connect.WaitForCalls(1)) << "the clipboard never connected";
    // The connect has not returned: the keyer's reads, emptying and its
    // question before each wait go on meanwhile, and say the clipboard cannot
    // be read and has nothing for a tick (the connection, once made, wakes
    // the loop itself). (A call that waited for the connect would never return.)
    for (int i = 0; i < 10; ++i) {
        std::string text = "unchanged";
        EXPECT_FALSE(clipboard.ReadText(text));
        EXPECT_EQ(text, "");
        EXPECT_FALSE(clipboard.HasNews());
        clipboard.Empty(false);
        RunLoopFor(10);
    }
    connect.Open();
    // No server yet: looked for again, a second apart.
    ASSERT_TRUE(connect.WaitForCalls(2));
    std::string text;
    EXPECT_FALSE(clipboard.ReadText(text));

    ASSERT_EQ(server.Start(number), "");
    EXPECT_TRUE(TickUntil(clipboard, true)) << "the server that came was never connected";
    // Lost and back: looked for again the same way.
    server.Stop();
    EXPECT_TRUE(TickUntil(clipboard, false));
    const std::size_t before = connect.Threads().size();
    ASSERT_EQ(server.Start(number), "");
    EXPECT_TRUE(TickUntil(clipboard, true));
    EXPECT_GT(connect.Threads().size(), before);

    for (const std::thread::id& thread : connect.Threads())
        EXPECT_NE(thread, std::this_thread::get_id()) << "a connect ran on the keyer thread";
}

}  // namespace
}  // namespace zor::test
