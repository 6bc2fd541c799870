// The safety valve of the keyer thread's real-time priority.
//
// At real-time priority the kernel kills a thread that runs its process's
// RLIMIT_RTTIME hard limit without blocking (rtkit demands one of 200 ms).
// The soft limit below it (RaiseThreadPriority sets it) brings SIGXCPU first;
// this handler drops the keyer thread to SCHED_OTHER at once, inside the
// handler (one system call), and writes a byte to a pipe. The keyer thread's
// event loop reads it and says so once; the thread keeps keying, ordinary.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "platform/os/Fd.h"

class QSocketNotifier;

namespace zor {

class RealtimeValve {
public:
    // On the keyer thread, with a Qt event dispatcher, before it asks for
    // priority: it becomes the thread the valve drops and the one thread that
    // takes SIGXCPU (every other thread must block it: BlockValveSignal).
    // onDropped runs on this thread once, after the drop. Only one may exist.
    explicit RealtimeValve(std::function<void()> onDropped);
    ~RealtimeValve();
    RealtimeValve(const RealtimeValve&) = delete;
    RealtimeValve& operator=(const RealtimeValve&) = delete;

    // The handler itself, for tests: what a SIGXCPU does.
    static void Open(int signal);

private:
    void Drain();

    std::function<void()> onDropped_;
    sys::Fd readEnd_;
    sys::Fd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool told_ = false;
};

// Blocks SIGXCPU in the calling thread and the threads it starts later; called
// first thing in main, so that only the keyer thread takes the kernel's signal.
void BlockValveSignal();

}  // namespace zor
