#include "platform/real/RealPlatform.h"

#include "platform/os/ClockWait.h"
#include "platform/real/CuseLine.h"
#include "platform/real/DevicePorts.h"
#include "platform/real/PulseAudio.h"
#include "platform/os/RealFiles.h"
#include "platform/real/RealtimeValve.h"
#include "platform/real/TerminationSignals.h"
#include "platform/real/TimerFdService.h"
#include "platform/real/UdpNetwork.h"
#include "platform/real/VoiceFinder.h"
#include "platform/real/WinkeyLine.h"
#include "platform/real/XcbClipboard.h"
#include "platform/sndfile/SndfileWaveFiles.h"

namespace zor {

namespace {

class HookScreen : public Screen {
public:
    explicit HookScreen(ScreenSize size) : size_(size) {}
    ScreenSize PrimarySize() override { return size_; }

private:
    ScreenSize size_;
};

class HookApplication : public Application {
public:
    explicit HookApplication(std::function<void()> quit) : quit_(std::move(quit)) {}
    void Quit() override {
        if (quit_) quit_();
    }

private:
    std::function<void()> quit_;
};

// Without a display there is no clipboard: it always reads empty.
class NoClipboard : public Clipboard {
public:
    bool ReadText(std::string& text) override {
        text.clear();
        return true;
    }
    void Empty(bool) override {}
    std::string TakeTextBeforeStart() override { return {}; }
};

}  // namespace

// Members go in reverse order: the signal hook first, then the ports (lines
// at rest while everything else still stands), then the rest.
struct RealPlatform::Impl {
    explicit Impl(DesktopHooks hooks)
        : screen(hooks.screen),
          messageBox(hooks.messageBox),
          application(std::move(hooks.quit)),
          notices(hooks.notices),
          pulse(hooks.directory),
          waveFiles(hooks.directory),
          files(hooks.directory),
          winkeyer(WinkeyLine::Options{hooks.directory, hooks.stationLocked, &timers.Input(),
                                       [](ArrivedInput* first) { return std::make_unique<CuseLine>(first); },
                                       CuseLine::kNodePrefix}),
          ports(hooks.directory) {
        if (hooks.clipboard)
            clipboard = std::make_unique<XcbClipboard>(nullptr, XcbClipboard::ProcessStartNs(),
                                                       XcbClipboard::Options{&timers, {}});
        else
            clipboard = std::make_unique<NoClipboard>();
    }
    TimerFdService timers;
    ClockWait wait;
    HookScreen screen;
    MessageBox* messageBox;
    HookApplication application;
    Notices* notices;
    PulseAudio pulse;
    std::unique_ptr<Clipboard> clipboard;
    SndfileWaveFiles waveFiles;
    VoiceFinder files;
    UdpNetwork network{&timers.Input()};
    WinkeyLine winkeyer;
    DevicePorts ports;
    std::unique_ptr<TerminationSignals> termination;
    // Last: it lets SIGXCPU in on this thread, and only threads started
    // before it (the sound server's) are sure to keep it blocked.
    std::function<void()> onDropped;
    RealtimeValve valve{[this] {
        if (onDropped) onDropped();
    }};
};

RealPlatform::RealPlatform(DesktopHooks hooks) : impl_(std::make_unique<Impl>(std::move(hooks))) {}

RealPlatform::~RealPlatform() = default;

Platform RealPlatform::Services() {
    Platform p;
    p.timers = &impl_->timers;
    p.ports = &impl_->ports;
    p.wait = &impl_->wait;
    p.screen = &impl_->screen;
    p.messageBox = impl_->messageBox;
    p.volume = &impl_->pulse;
    p.clipboard = impl_->clipboard.get();
    p.sound = &impl_->pulse;
    p.waveFiles = &impl_->waveFiles;
    p.files = &impl_->files;
    p.network = &impl_->network;
    p.winkeyer = &impl_->winkeyer;
    p.application = &impl_->application;
    p.tracer = nullptr;
    p.notices = impl_->notices;
    return p;
}

PulseAudio& RealPlatform::Pulse() { return impl_->pulse; }

void RealPlatform::OnPriorityDropped(std::function<void()> onDropped) { impl_->onDropped = std::move(onDropped); }

void RealPlatform::OnTerminationSignal(std::function<void()> onSignal) {
    impl_->termination.reset();
    impl_->termination = std::make_unique<TerminationSignals>(std::move(onSignal), impl_->notices, &impl_->timers.Input());
}

}  // namespace zor
