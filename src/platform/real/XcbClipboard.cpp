#include "platform/real/XcbClipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/real/FdWatch.h"
#include "platform/os/Fd.h"
#include "platform/real/MonotonicClock.h"
#include "platform/real/SelectionRequests.h"
#include "platform/os/Sys.h"
#include "platform/real/TimerFdService.h"
#include "platform/real/UnsleptCount.h"
#include "platform/real/XcbConnector.h"

namespace zor {

namespace {

// Events handled without the thread sleeping in between, at most; then the
// connection is left alone for kBackOffNs, so a client flooding the clipboard
// with changes slows the clipboard, never the keyer thread (which a real-time
// limit would kill for running on without a sleep). Finding the socket empty
// between wakes is no sleep when the next poll finds it readable again.
constexpr int kEventsPerWake = 64;
constexpr int64_t kBackOffNs = 1'000'000;

constexpr int64_t kNever = SelectionRequests::kNever;
// The clipboard's asking again goes after the keyer's own ticks due with it.
constexpr int kTimerPriority = INT_MAX;

bool IsEvent(const SelectionRequests::Input& input) {
    using Kind = SelectionRequests::Input::Kind;
    return input.kind != Kind::PropertyReply && input.kind != Kind::ClientReply;
}

}  // namespace

struct XcbClipboard::Impl {
    Impl(const char* display, int64_t startNs, Options options)
        : requests(startNs),
          ownTimers(options.timers == nullptr ? std::make_unique<TimerFdService>() : nullptr),
          timer((options.timers != nullptr ? options.timers : ownTimers.get())
                    ->CreateTimer(kTimerPriority, [this] { OnTimer(); })),
          connector(display, options.connect ? std::move(options.connect) : XcbConnection::DefaultConnect()) {
        if (connector.ReadyFd() >= 0)
            readyWatch = std::make_unique<FdWatch>(connector.ReadyFd(), [this] {
                if (!Alive()) Reconnect();
            });
    }

    bool Alive() const { return !looking && conn->Alive(); }
    bool Adopt();
    void Lose();
    bool Reconnect();
    void Close();
    void Send() { conn->Send(requests.TakeActions()); }
    void Drain();
    void OnTimer();
    void Resume();
    void ArmTimer();

    SelectionRequests requests;
    std::unique_ptr<TimerFdService> ownTimers;
    std::unique_ptr<TimerBackend> timer;
    int64_t armedNs = kNever;
    int64_t resumeNs = kNever;  // backing off after a full batch: when to watch the socket again
    std::unique_ptr<XcbConnection> conn;
    bool looking = true;  // the connector is asked for a connection
    std::unique_ptr<FdWatch> socketWatch;
    UnsleptCount unslept;  // events handled since the thread last slept
    XcbConnector connector;
    std::unique_ptr<FdWatch> readyWatch;
};

// Takes the connection the connector made, if one is ready, and asks the
// owner it found for its text.
bool XcbClipboard::Impl::Adopt() {
    std::unique_ptr<XcbConnection> made = connector.Take();
    if (!made) return false;
    socketWatch.reset();
    conn = std::move(made);
    looking = false;
    // Without an event loop (no application yet) ReadText still drains the
    // connection and asks again itself; the watch only lets answers in and
    // requests out between ticks.
    socketWatch = std::make_unique<FdWatch>(conn->Fd(), [this] { Drain(); });
    resumeNs = kNever;
    requests.Connected(conn->Setup(), conn->OwnerAtOpen(), MonotonicNs());
    Send();
    ArmTimer();
    Drain();
    return Alive();
}

// The server has gone: everything is forgotten, and it is looked for again.
// The dead connection stays until the next one comes (its watch, whose
// callback this may be, disabled: a dead socket stays readable).
void XcbClipboard::Impl::Lose() {
    if (looking) return;
    looking = true;
    socketWatch->SetEnabled(false);
    resumeNs = kNever;
    requests.Lost();
    ArmTimer();
    connector.LookAgain();
}

// A connection that has gone is noticed, and a new one taken if ready.
bool XcbClipboard::Impl::Reconnect() {
    if (conn) Lose();
    return Adopt();
}

void XcbClipboard::Impl::Close() {
    if (!conn) return;
    if (!looking) conn->Settle();
    socketWatch.reset();
    conn.reset();
}

void XcbClipboard::Impl::OnTimer() {
    timer->Stop();
    armedNs = kNever;
    Resume();
    Drain();
}

// The back-off is over: the socket is watched again. Without a timer the
// next tick ends it.
void XcbClipboard::Impl::Resume() {
    if (resumeNs == kNever || MonotonicNs() < resumeNs) return;
    resumeNs = kNever;
    if (socketWatch && Alive()) socketWatch->SetEnabled(true);
}

// One shot at the earliest time something is due; nothing armed when nothing is.
void XcbClipboard::Impl::ArmTimer() {
    const int64_t due = std::min(resumeNs, requests.NextDueNs());
    if (due == armedNs) return;
    armedNs = due;
    if (due == kNever) {
        timer->Stop();
        return;
    }
    const int64_t inNs = due - MonotonicNs();
    timer->Start(static_cast<uint64_t>(std::max<int64_t>(1, (inNs + kNsPerUs - 1) / kNsPerUs)));
}

// Handles what the server has sent, up to kEventsPerWake events since the
// thread last slept, the events xcb already read into its queue while waiting
// for a reply included (the socket watch does not fire for those), then asks
// again what is due. Never waits. Once kEventsPerWake are handled the socket
// is not watched until the back-off is over: the rest waits in the socket, and
// the keyer thread sleeps.
void XcbClipboard::Impl::Drain() {
    if (looking) return;
    unslept.Look();
    SelectionRequests::Input input;
    while (conn->Next(input, unslept.Count() < kEventsPerWake)) {
        if (IsEvent(input)) unslept.Add(1);
        requests.Feed(input, MonotonicNs());
        Send();
    }
    if (unslept.Count() >= kEventsPerWake) {
        unslept.Reset();
        resumeNs = MonotonicNs() + kBackOffNs;
        socketWatch->SetEnabled(false);
    }
    if (!conn->Alive()) {
        Lose();
        return;
    }
    requests.Service(MonotonicNs());
    Send();
    ArmTimer();
}

XcbClipboard::XcbClipboard(const char* display, int64_t startedNs, Options options)
    : impl_(std::make_unique<Impl>(display, startedNs, std::move(options))) {}

// /proc/self/stat's field 22: the start in clock ticks since boot, on the
// clock CLOCK_BOOTTIME reads.
int64_t XcbClipboard::ProcessStartNs() {
    const int64_t now = MonotonicNs();
    const sys::Fd stat(sys::Current().Open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (!stat) return now;
    char buffer[1024];
    const ssize_t got = sys::Current().Read(stat.Get(), buffer, sizeof buffer - 1);
    if (got <= 0) return now;
    buffer[got] = '\0';
    // The command name, in parentheses, may hold spaces: fields count from its end.
    const char* field = std::strrchr(buffer, ')');
    for (int n = 2; field != nullptr && n < 22; ++n) field = std::strchr(field + 1, ' ');
    const long ticksPerSec = sysconf(_SC_CLK_TCK);
    if (field == nullptr || ticksPerSec <= 0) return now;
    const long long ticks = std::strtoll(field + 1, nullptr, 10);
    const int64_t sinceStartNs = ClockNs(CLOCK_BOOTTIME) - ticks * (kNsPerSec / ticksPerSec);
    return sinceStartNs >= 0 ? now - sinceStartNs : now;
}

XcbClipboard::~XcbClipboard() { impl_->Close(); }

bool XcbClipboard::Connected() {
    if (!impl_->Alive()) {
        if (impl_->conn) impl_->Lose();
        impl_->connector.WaitForAttempt();
        impl_->Adopt();
    }
    return impl_->Alive();
}

bool XcbClipboard::ReadText(std::string& text) {
    text.clear();
    if (!impl_->Alive() && !impl_->Reconnect()) return false;
    impl_->Resume();
    impl_->Drain();
    if (!impl_->Alive()) return false;
    text = impl_->requests.Offers().Read();
    return true;
}

bool XcbClipboard::HasNews() {
    if (!impl_->Alive()) return impl_->readyWatch == nullptr;
    return impl_->requests.Offers().HasNews();
}

std::string XcbClipboard::TakeTextBeforeStart() { return impl_->requests.Offers().TakeTextBeforeStart(); }

void XcbClipboard::Empty(bool harmlessAgain) {
    if (!impl_->requests.Offers().Take(harmlessAgain) || !impl_->Alive()) return;
    impl_->requests.Hold();
    impl_->Send();
    impl_->Drain();
}

}  // namespace zor
