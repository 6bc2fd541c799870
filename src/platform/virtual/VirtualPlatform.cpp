#include "platform/virtual/VirtualPlatform.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/shared/Cp1252.h"
#include "platform/virtual/NetBytes.h"

namespace zor {

namespace {

bool IsSerialStatus(uint16_t port) {
    return port == 0x3FE || port == 0x2FE || port == 0x3EE || port == 0x2EE;
}

bool IsParallelStatus(uint16_t port) { return port == 0x379 || port == 0x279; }

std::string PortText(uint16_t port, uint8_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%X 0x%02X", port, value);
    return buf;
}

}  // namespace

class VirtualTimerBackend : public TimerBackend {
public:
    VirtualTimerBackend(VirtualPlatform* platform, int priority, std::function<void()> onTick)
        : platform_(platform) {
        timer_.priority = priority;
        timer_.onTick = std::move(onTick);
        platform_->timers_.push_back(&timer_);
    }
    ~VirtualTimerBackend() override {
        auto& timers = platform_->timers_;
        timers.erase(std::remove(timers.begin(), timers.end(), &timer_), timers.end());
    }
    void Start(uint64_t intervalUs) override {
        timer_.running = true;
        timer_.origin = platform_->nowUs_;
        timer_.interval = intervalUs;
        timer_.due = platform_->nowUs_ + static_cast<int64_t>(intervalUs);
    }
    void Stop() override {
        timer_.running = false;
        timer_.due = VirtualPlatform::kForever;
    }

private:
    VirtualPlatform* platform_;
    VirtualPlatform::VirtualTimer timer_;
};

VirtualPlatform::VirtualPlatform(std::ostream* traceOut) : traceOut_(traceOut) {}

VirtualPlatform::~VirtualPlatform() = default;

Platform VirtualPlatform::Services() {
    Platform p;
    p.timers = this;
    p.ports = this;
    p.wait = this;
    p.screen = this;
    p.messageBox = this;
    p.volume = this;
    p.clipboard = this;
    p.sound = this;
    p.waveFiles = &waveFiles_;
    p.files = &files_;
    p.network = this;
    p.winkeyer = &winkeyer_;
    p.application = this;
    p.tracer = this;
    p.notices = this;
    return p;
}

void VirtualPlatform::At(int64_t ms, std::function<void()> event) { AtMicros(ms * 1000, std::move(event)); }

void VirtualPlatform::AtMicros(int64_t us, std::function<void()> event) {
    events_.emplace(std::make_pair(us, nextOrder_++), std::move(event));
}

void VirtualPlatform::Run(int64_t until) {
    const int64_t untilUs = until >= kForever / 1000 ? kForever - 1 : until * 1000;
    while (!quit_) {
        VirtualTimer* timer = nullptr;
        for (VirtualTimer* t : timers_) {
            if (!t->running) continue;
            if (timer == nullptr || t->due < timer->due || (t->due == timer->due && t->priority < timer->priority))
                timer = t;
        }
        const bool haveEvent = !events_.empty();
        const int64_t eventTime = haveEvent ? events_.begin()->first.first : kForever;
        const int64_t timerTime = timer != nullptr ? timer->due : kForever;
        // An outside event goes before a timer that falls due at the same time.
        const bool takeEvent = haveEvent && eventTime <= timerTime;
        const int64_t when = takeEvent ? eventTime : timerTime;
        if (when == kForever || when > untilUs) break;
        nowUs_ = std::max(nowUs_, when);
        if (takeEvent) {
            auto event = std::move(events_.begin()->second);
            events_.erase(events_.begin());
            event();
        } else {
            // Ticks missed while a handler ran are not made up: the next due
            // point is the first of the timer's grid after now.
            const auto interval = static_cast<int64_t>(timer->interval);
            const int64_t periods = (nowUs_ - timer->origin) / interval + 1;
            timer->due = timer->origin + periods * interval;
            timer->onTick();
        }
    }
}

void VirtualPlatform::Tell(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void VirtualPlatform::Line(const std::string& text) {
    // Whole milliseconds print as they always have; the network path's
    // moments between them as MS.UUU.
    std::string line = std::to_string(nowUs_ / 1000);
    if (const int64_t us = nowUs_ % 1000; us != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(us));
        line += fraction;
    }
    line += " " + text;
    if (traceOut_ != nullptr) *traceOut_ << line << '\n';
    if (keepLines_) lines_.push_back(std::move(line));
}

std::unique_ptr<TimerBackend> VirtualPlatform::CreateTimer(int priority, std::function<void()> onTick) {
    return std::make_unique<VirtualTimerBackend>(this, priority, std::move(onTick));
}

std::string VirtualPlatform::Select(int /*mode*/, uint16_t base) {
    // A new selection opens the device afresh (plugged back in); one that
    // will not open takes no reads or writes, as with the real ports.
    deviceFailure_.clear();
    selectedBase_ = base;
    deviceDead_ = base != 0 && !portFailure_.empty();
    if (base == 0) return {};
    return portFailure_;
}

void VirtualPlatform::FailDevice(const std::string& reason) { deviceFailure_ = reason; }

// True when the device cannot be reached; the access that first meets the
// failure leaves it for TakeFailure.
bool VirtualPlatform::DeviceGone() {
    if (deviceDead_) return true;
    if (deviceFailure_.empty()) return false;
    untakenFailure_ = std::move(deviceFailure_);
    deviceFailure_.clear();
    deviceDead_ = true;
    // The adapter's lines went with it; one plugged in again starts at rest.
    registers_.erase(registers_.lower_bound(selectedBase_),
                     registers_.lower_bound(static_cast<uint16_t>(selectedBase_ + 8)));
    return true;
}

std::string VirtualPlatform::TakeFailure() { return std::exchange(untakenFailure_, std::string()); }

uint8_t VirtualPlatform::Register(uint16_t port) const {
    auto it = registers_.find(port);
    return it == registers_.end() ? 0 : it->second;
}

uint8_t VirtualPlatform::In(uint16_t port) {
    if (DeviceGone()) return 0;
    uint8_t value = Register(port);
    if (IsSerialStatus(port)) {
        // Delta-CTS: set once per change of the line, cleared by the read.
        value = ctsPending_ ? 0x01 : 0x00;
        ctsPending_ = false;
    } else if (IsParallelStatus(port)) {
        value = errorInput_ ? 0x08 : 0x00;
    }
    Line("in " + PortText(port, value));
    return value;
}

void VirtualPlatform::Out(uint16_t port, uint8_t value) {
    if (DeviceGone()) return;
    Line("out " + PortText(port, value));
    registers_[port] = value;
}

void VirtualPlatform::Sleep(uint32_t ms) {
    Line("sleep " + std::to_string(ms));
    nowUs_ += int64_t{ms} * 1000;
}

void VirtualPlatform::Show(const std::string& text) {
    Line("message " + text);
    messages_.push_back(text);
}

void VirtualPlatform::Set(uint32_t volume) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", volume);
    Line(std::string("volume ") + buf);
    volume_ = volume;
}

void VirtualPlatform::SetClipboardText(const std::string& utf8, ClipboardOffers::Client program) {
    ++clipboardChanges_;
    clipboard_ = utf8;
    clipboardSet_ = true;
    if (program == kFreshProgram) program = nextFreshProgram_++;
    offers_.Answered(offers_.NewOwner(program, Now()), Utf8ToCp1252(utf8));
    managerText_ = utf8;
    managerHasText_ = true;
}

void VirtualPlatform::SetClipboardTextBeforeStart(const std::string& utf8, ClipboardOffers::Client program) {
    ++clipboardChanges_;
    clipboard_ = utf8;
    clipboardSet_ = true;
    const ClipboardOffers::Id offer = offers_.OwnerAtStart(program, Now());
    offers_.Answered(offer, Utf8ToCp1252(utf8));
    offers_.Dated(offer, true);
    managerText_ = utf8;
    managerHasText_ = true;
}

void VirtualPlatform::ClipboardOwnerExits() {
    if (!clipboardSet_) return;
    ++clipboardChanges_;
    clipboard_.clear();
    clipboardSet_ = false;
    offers_.NoOwner(Now());
    ClipboardEmptied();
}

void VirtualPlatform::ClipboardEmptied() {
    // Asking counts only while the keyer holds the clipboard.
    const bool held = offers_.KeyerHolds();
    if (loggerReads_ && held) offers_.AskedBy(kLogger);
    if (managerDelay_ < 0) return;
    if (held) offers_.AskedBy(kClipboardManager);
    At(Now() + managerDelay_, [this, change = clipboardChanges_] {
        if (change == clipboardChanges_ && managerHasText_) SetClipboardText(managerText_, kClipboardManager);
    });
}

bool VirtualPlatform::ReadText(std::string& text) {
    if (clipboardUnreadable_) return false;
    text = offers_.Read();
    return true;
}

void VirtualPlatform::Empty(bool harmlessAgain) {
    if (!offers_.Take(harmlessAgain)) return;  // already replaced by another text, which stays
    Line("clipboard empty");
    ++clipboardChanges_;
    clipboard_.clear();
    clipboardSet_ = false;
    offers_.KeyerOwns(Now());
    ClipboardEmptied();
}

void VirtualPlatform::Play(const std::string& path) { Line("sound play " + path); }

void VirtualPlatform::Stop() { Line("sound stop"); }

std::string VirtualPlatform::TakePlaybackFailure() {
    if (soundFailures_.empty()) return {};
    std::string reason = std::move(soundFailures_.front());
    soundFailures_.erase(soundFailures_.begin());
    return reason;
}

std::string VirtualPlatform::Listen(const std::string& address, uint16_t port, Receiver onDatagram,
                                    Retried onRetried) {
    Close();
    listenAddress_ = address;
    listenPort_ = port;
    if (!listenFailure_.empty()) {
        pendingReceiver_ = std::move(onDatagram);
        onRetried_ = std::move(onRetried);
        return "UDP " + address + ":" + std::to_string(port) + ": " + listenFailure_;
    }
    receiver_ = std::move(onDatagram);
    return {};
}

void VirtualPlatform::AddressUp() {
    listenFailure_.clear();
    if (!pendingReceiver_) return;
    receiver_ = std::move(pendingReceiver_);
    pendingReceiver_ = nullptr;
    const Retried told = std::move(onRetried_);
    onRetried_ = nullptr;
    if (told) told({});
}

void VirtualPlatform::Close() {
    receiver_ = nullptr;
    pendingReceiver_ = nullptr;
    onRetried_ = nullptr;
}

void VirtualPlatform::Send(const NetPeer& to, const std::string& bytes) {
    Line("reply " + EscapeNetBytes(bytes));
    replies_.emplace_back(to, bytes);
}

void VirtualPlatform::DeliverDatagram(const std::string& bytes, const NetPeer& from, uint16_t port) {
    if (!receiver_ || (port != 0 && port != listenPort_)) return;
    // A copy: the keyer may close the port while it handles the datagram.
    const Receiver receiver = receiver_;
    receiver(bytes.substr(0, kDatagramMax), from);
}

void VirtualPlatform::Quit() {
    if (quit_) return;
    Line("exit");
    quit_ = true;
}

}  // namespace zor
