#include "platform/real/PulseAudio.h"

#include "platform/real/PulseAppVolume.h"
#include "platform/real/PulseConnection.h"
#include "platform/real/PulsePlayback.h"

namespace zor {

// The connection's events go to the volume and to the playback, on
// libpulse's thread.
struct PulseAudio::Impl : PulseConnection::Client {
    PulseAppVolume volume;
    PulseConnection connection;
    PulsePlayback playback;

    Impl(std::string dir, PulseRetry retry) : connection(*this, retry), playback(connection, volume, std::move(dir)) {}

    void Connected(pa_context* context) override {
        volume.Connected(context);
        playback.Connected(context);
    }
    void Lost() override {
        playback.Lost();
        volume.Lost();
    }
    bool Woken() override {
        volume.SendPending();
        const bool message = playback.HandleRequests();
        return message || volume.Unsent();
    }
    void Event(pa_subscription_event_type_t type, uint32_t index) override {
        volume.Event(type, index);
        playback.Event(type, index);
    }
    void Shutdown() override { playback.Shutdown(); }
};

PulseAudio::PulseAudio(std::string dir, PulseRetry retry) : impl_(std::make_unique<Impl>(std::move(dir), retry)) {
    impl_->connection.Start();
}

PulseAudio::~PulseAudio() { impl_->connection.Stop(); }

bool PulseAudio::WaitReady(int timeoutMs) { return impl_->volume.WaitKnown(timeoutMs); }

void PulseAudio::Flush(int timeoutMs) { impl_->volume.Flush(timeoutMs); }

uint32_t PulseAudio::Get() { return impl_->volume.Get(); }

void PulseAudio::Set(uint32_t volume) {
    if (impl_->volume.Set(volume)) impl_->connection.Wake();
}

void PulseAudio::Play(const std::string& path) { impl_->playback.Play(path); }

void PulseAudio::Stop() { impl_->playback.Stop(); }

void PulseAudio::SetDevice(const std::string& sink) { impl_->playback.SetDevice(sink); }

std::string PulseAudio::TakePlaybackFailure() { return impl_->playback.TakeFailure(); }

bool PulseAudio::HasPlaybackFailure() { return impl_->playback.HasFailure(); }

void PulseAudio::OnPlaybackFailure(std::function<void()> kept) { impl_->playback.OnFailure(std::move(kept)); }

}  // namespace zor
