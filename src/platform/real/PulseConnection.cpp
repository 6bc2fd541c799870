#include "platform/real/PulseConnection.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "platform/os/Sys.h"
#include "platform/os/StderrNotices.h"

namespace zor {

PulseConnection::~PulseConnection() { Stop(); }

void PulseConnection::Start() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        problem_ = "cannot create libpulse's main loop";
        TellStandardError("zor: PulseAudio: " + problem_);
        client_.Lost();
        return;
    }
    api_ = pa_threaded_mainloop_get_api(loop_);
    // The keyer thread hands requests over through a pipe instead of taking
    // the main loop's lock: the lock may be held while libpulse waits on the
    // server, and a keyer must not wait with the key down.
    int fds[2];
    if (sys::Current().Pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeRead_ = sys::Fd(fds[0]);
        wakeWrite_ = sys::Fd(fds[1]);
        wakeEvent_ = api_->io_new(api_, wakeRead_.Get(), PA_IO_EVENT_INPUT, &PulseConnection::OnWake, this);
    } else {
        TellStandardError(std::string("zor: PulseAudio: pipe2: ") + sys::ErrorText(errno));
    }
    Connect();
    pa_threaded_mainloop_set_name(loop_, "zor-pulse");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        problem_ = "cannot start libpulse's main loop";
        TellStandardError("zor: PulseAudio: " + problem_);
        Stop();
        client_.Lost();
        return;
    }
    running_ = true;
}

void PulseConnection::Stop() {
    if (!loop_) return;
    if (running_) pa_threaded_mainloop_lock(loop_);
    closing_ = true;
    client_.Shutdown();
    DropContext();
    if (retryEvent_) {
        api_->time_free(retryEvent_);
        retryEvent_ = nullptr;
    }
    if (wakeEvent_) {
        api_->io_free(wakeEvent_);
        wakeEvent_ = nullptr;
    }
    if (running_) {
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        running_ = false;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseConnection::Wake() {
    if (!wakeWrite_) return;
    const char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    sys::Current().Write(wakeWrite_.Get(), &byte, 1);
}

void PulseConnection::Connect() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kPulseAppName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kPulseAppId);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, kPulseIconName);
    context_ = pa_context_new_with_proplist(api_, kPulseAppName, properties);
    pa_proplist_free(properties);
    if (!context_) {
        problem_ = "cannot create a libpulse context";
        client_.Lost();
        ScheduleRetry();
        return;
    }
    pa_context_set_state_callback(context_, &PulseConnection::OnContextState, this);
    pa_context_set_subscribe_callback(context_, &PulseConnection::OnEvent, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 && context_) LoseContext();
}

void PulseConnection::LoseContext() {
    if (context_) problem_ = pa_strerror(pa_context_errno(context_));
    ready_ = false;
    client_.Lost();
    DropContext();
    ScheduleRetry();
}

// Disconnects and lets go of the context, its callbacks first so that none
// comes afterwards. Safe inside the context's own callback: libpulse holds a
// reference of its own while it calls us.
void PulseConnection::DropContext() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    ready_ = false;
}

void PulseConnection::ScheduleRetry() {
    if (closing_) return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t{retry_.Failed()} * PA_USEC_PER_MSEC);
    if (retryEvent_)
        api_->time_restart(retryEvent_, &when);
    else
        retryEvent_ = api_->time_new(api_, &when, &PulseConnection::OnRetry, this);
}

void PulseConnection::OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (!connection->closing_ && !connection->context_) connection->Connect();
}

void PulseConnection::OnContextState(pa_context* c, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (c != connection->context_) return;
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            connection->ready_ = true;
            connection->problem_.clear();
            connection->retry_.Reset();
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);
            if (pa_operation* operation = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(operation);
            connection->client_.Connected(c);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            connection->LoseContext();
            break;
        default:
            break;
    }
}

void PulseConnection::OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
    static_cast<PulseConnection*>(self)->client_.Event(type, index);
}

void PulseConnection::OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    char bytes[64];
    while (sys::Current().Read(fd, bytes, sizeof bytes) > 0) {
    }
    auto* connection = static_cast<PulseConnection*>(self);
    // A message asked for while the server is away has been told as not
    // played by now; the link is looked for at once, so that the next one
    // finds a server that has come back. An armed retry finds the context
    // and does nothing.
    if (connection->client_.Woken() && !connection->closing_ && !connection->context_) {
        connection->retry_.Reset();
        connection->Connect();
    }
}

}  // namespace zor
