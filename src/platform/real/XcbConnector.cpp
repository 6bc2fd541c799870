#include "platform/real/XcbConnector.h"

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "platform/os/Fd.h"
#include "platform/os/StderrNotices.h"
#include "platform/os/Sys.h"

namespace zor {

namespace {

using Clock = std::chrono::steady_clock;

// A lost X server is looked for again no more often than this.
constexpr auto kReconnectInterval = std::chrono::seconds(1);
// How long closing waits for an attempt under way.
constexpr auto kStopWait = std::chrono::milliseconds(250);

}  // namespace

struct XcbConnector::State {
    State(const char* name, XcbConnection::ConnectFn fn)
        : hasDisplay(name != nullptr), display(name != nullptr ? name : ""), connect(std::move(fn)) {}

    // Whether the thread is to try now.
    bool Due(Clock::time_point now) const { return wanted && !ready && now >= next; }

    const bool hasDisplay;
    const std::string display;
    const XcbConnection::ConnectFn connect;

    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool wanted = true;  // the keyer has no connection and wants one
    bool attempting = false;
    Clock::time_point next{};  // no attempt before this
    std::unique_ptr<XcbConnection> ready;
    // One byte per connection made; the keyer's event loop watches it.
    sys::Fd readyRead, readyWrite;
};

XcbConnector::XcbConnector(const char* display, XcbConnection::ConnectFn connect)
    : state_(std::make_shared<State>(display, std::move(connect))) {
    int fds[2] = {-1, -1};
    if (sys::Current().Pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        state_->readyRead = sys::Fd(fds[0]);
        state_->readyWrite = sys::Fd(fds[1]);
    }
    thread_ = std::thread(Run, state_);
}

XcbConnector::~XcbConnector() {
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    state_->changed.notify_all();
    const bool ended = state_->changed.wait_for(lock, kStopWait, [this] { return !state_->attempting; });
    lock.unlock();
    if (ended) thread_.join();
    else thread_.detach();
}

int XcbConnector::ReadyFd() const { return state_->readyRead.Get(); }

void XcbConnector::Run(const std::shared_ptr<State>& state) {
    bool told = false;  // the operator has been told why the clipboard cannot be used
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        while (!s.stop && !s.Due(Clock::now())) {
            if (s.wanted && !s.ready) s.changed.wait_until(lock, s.next);
            else s.changed.wait(lock);
        }
        if (s.stop) return;
        s.attempting = true;
        s.next = Clock::now() + kReconnectInterval;
        lock.unlock();
        std::string unusable;
        std::unique_ptr<XcbConnection> made =
            XcbConnection::Open(s.hasDisplay ? s.display.c_str() : nullptr, s.connect, &unusable);
        // A server that takes the connection but lacks what we need will not
        // get it on the next attempt either: say so once, since the keyer then
        // never sees a command and would otherwise fail without a word.
        if (!made && !unusable.empty() && !told) {
            TellStandardError("Clipboard: " + unusable);
            told = true;
        }
        lock.lock();
        s.attempting = false;
        if (made) {
            s.ready = std::move(made);
            s.wanted = false;
            const char byte = 1;
            if (s.readyWrite) sys::Current().Write(s.readyWrite.Get(), &byte, 1);
        }
        s.changed.notify_all();
    }
}

std::unique_ptr<XcbConnection> XcbConnector::Take() {
    const std::lock_guard lock(state_->mutex);
    if (!state_->ready) return nullptr;
    char bytes[16];
    if (state_->readyRead)
        while (sys::Current().Read(state_->readyRead.Get(), bytes, sizeof bytes) > 0) {
        }
    return std::move(state_->ready);
}

void XcbConnector::LookAgain() {
    const std::lock_guard lock(state_->mutex);
    state_->wanted = true;
    state_->changed.notify_all();
}

void XcbConnector::WaitForAttempt() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->stop || (!state_->attempting && !state_->Due(Clock::now())); });
}

}  // namespace zor
