// The link to the desktop's sound server (PulseAudio, or PipeWire's pulse
// service): libpulse's threaded main loop and one context on it, made again
// after it is lost (a second later, then less and less often while nothing
// asks for sound: PulseRetry), so the keyer comes back by itself when the
// server restarts. What the keyer asks for, when it needs the server, makes
// the attempt at once.
//
// Everything here, and every Client call, runs on libpulse's own thread. The
// keyer thread's only way in is Wake(), which never waits.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

#include "platform/os/Fd.h"
#include "platform/real/PulseRetry.h"

namespace zor {

// The stable names the desktop's mixer shows for the keyer, and by which the
// server's stream-restore database keeps its volume between messages.
inline constexpr char kPulseAppName[] = "Quorin ZOR";
inline constexpr char kPulseAppId[] = "quorin-zor";
inline constexpr char kPulseIconName[] = "quorin-zor";

class PulseConnection {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // The context is ready; subscribed to sink and sink-input events.
        virtual void Connected(pa_context* context) = 0;
        // The context is gone or a connection attempt failed; the context
        // passed to Connected must not be used again.
        virtual void Lost() = 0;
        // The keyer thread called Wake. True when what it asked for needs
        // the server (a message to play, a volume to send): a link not
        // there is then looked for at once.
        virtual bool Woken() = 0;
        virtual void Event(pa_subscription_event_type_t type, uint32_t index) = 0;
        // The loop is about to stop for good: let go of every stream.
        virtual void Shutdown() = 0;
    };

    explicit PulseConnection(Client& client, PulseRetry retry = PulseRetry()) : client_(client), retry_(retry) {}
    // Stops the loop if Start ran and Stop did not.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Starts the loop and the first connection attempt.
    void Start();
    // Shuts the client down and ends the loop; returns once it has stopped.
    void Stop();
    // From any thread: Client::Woken runs soon on libpulse's thread.
    void Wake();

    // libpulse's thread: why the server is not there ("Connection refused"),
    // "" while connected.
    const std::string& Problem() const { return problem_; }

private:
    void Connect();
    void LoseContext();
    void DropContext();
    void ScheduleRetry();
    static void OnContextState(pa_context* c, void* self);
    static void OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self);

    Client& client_;
    PulseRetry retry_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    pa_io_event* wakeEvent_ = nullptr;
    pa_time_event* retryEvent_ = nullptr;
    sys::Fd wakeRead_;
    sys::Fd wakeWrite_;
    bool closing_ = false;
    bool running_ = false;
    std::string problem_ = "not connected yet";
};

}  // namespace zor
