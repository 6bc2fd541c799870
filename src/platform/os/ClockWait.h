// A sleep to an absolute point on the monotonic clock, so that a signal that
// interrupts it (a storm of them) does not stretch it: the keyer's blocking
// wait (the pause between key up and PTT off in an abort), and standard
// error's writer.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Platform.h"

namespace zor {

class ClockWait : public BlockingWait {
public:
    void Sleep(uint32_t ms) override;
};

// A number one thread sleeps on until another changes it: a wake-up with no
// lock of its own (a futex), so that the thread that wakes never waits, and
// a sleeper with a deadline that nothing else wakes.
class WakeWord {
public:
    uint32_t Load() const { return word_.load(); }
    // Any thread: changes the number and wakes its sleepers. A system call
    // only while one sleeps.
    void Bump();
    // Sleeps while the number is seen, for at most ms (ms < 0: no bound),
    // to an absolute deadline like ClockWait's; returns at once when it is
    // not seen. Spurious wake-ups and signals do not end the sleep early.
    void SleepWhile(uint32_t seen, int64_t ms);

private:
    std::atomic<uint32_t> word_{0};
    std::atomic<uint32_t> sleepers_{0};
};

}  // namespace zor
