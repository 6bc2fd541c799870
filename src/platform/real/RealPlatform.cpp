#include "platform/real/RealPlatform.h"

#include "platform/real/ClockWait.h"
#include "platform/real/DevicePorts.h"
#include "platform/real/PulseAudio.h"
#include "platform/real/QtDesktop.h"
#include "platform/real/TerminationSignals.h"
#include "platform/real/TimerFdService.h"
#include "platform/real/XcbClipboard.h"
#include "platform/sndfile/SndfileWaveFiles.h"

namespace zor {

// Members go in reverse order: the signal hook first, then the ports (lines
// at rest while everything else still stands), then the rest.
struct RealPlatform::Impl {
    TimerFdService timers;
    ClockWait wait;
    QtScreen screen;
    QtMessageBox messageBox;
    QtApplication application;
    PulseAudio pulse;
    XcbClipboard clipboard{nullptr};
    SndfileWaveFiles waveFiles;
    DevicePorts ports;
    std::unique_ptr<TerminationSignals> termination;
};

RealPlatform::RealPlatform() : impl_(std::make_unique<Impl>()) {}

RealPlatform::~RealPlatform() = default;

Platform RealPlatform::Services() {
    Platform p;
    p.timers = &impl_->timers;
    p.ports = &impl_->ports;
    p.wait = &impl_->wait;
    p.screen = &impl_->screen;
    p.messageBox = &impl_->messageBox;
    p.volume = &impl_->pulse;
    p.clipboard = &impl_->clipboard;
    p.sound = &impl_->pulse;
    p.waveFiles = &impl_->waveFiles;
    p.application = &impl_->application;
    p.tracer = nullptr;
    return p;
}

PulseAudio& RealPlatform::Pulse() { return impl_->pulse; }

void RealPlatform::OnTerminationSignal(std::function<void()> onSignal) {
    impl_->termination.reset();
    impl_->termination = std::make_unique<TerminationSignals>(std::move(onSignal));
}

}  // namespace zor
