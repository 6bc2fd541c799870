// The keyer's three timers on Linux timerfds, watched by Qt's event loop.
//
// A timerfd armed with an absolute first deadline and an interval keeps the
// kernel's own periodic grid: every tick falls due at start + k * interval,
// however late the previous one was handled, so a 60 ms Morse unit stays
// 60 ms for the whole message instead of drifting by each late wake-up.
// Missed ticks are read as one count and delivered as one tick.
//
// A precise timer (the CW clock's) is armed on the same grid shifted early by
// a lead, and its tick then waits on the processor for the exact due time:
// the wake-up's own lateness (a tenth of a millisecond and more on a busy
// machine) and any short work on the keyer thread just before the edge fall
// into the lead instead of onto the air. The lead costs that much processor
// time per tick, and only while a message is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Platform.h"

namespace zor {

class TimerFdBackend;

class TimerFdService : public TimerService {
public:
    // Needs a Qt event dispatcher on this thread (a QCoreApplication).
    TimerFdService();
    ~TimerFdService() override;
    TimerFdService(const TimerFdService&) = delete;
    TimerFdService& operator=(const TimerFdService&) = delete;

    std::unique_ptr<TimerBackend> CreateTimer(int priority, std::function<void()> onTick) override;
    std::unique_ptr<TimerBackend> CreatePreciseTimer(int priority, std::function<void()> onTick) override;

    // How early a precise timer wakes before each tick; a quarter of the
    // interval at most. At real-time priority the wake-up comes within tens
    // of microseconds (docs/ARCHITECTURE.md, "Timing"); the lead covers their
    // 99th percentile and costs 0.5 % of a core at 200 characters a minute.
    static constexpr int64_t kPreciseLeadNs = 150'000;

private:
    friend class TimerFdBackend;
    // Collects every timer that is due now and delivers one tick each, in the
    // order their due times came (ties: lower priority first).
    void Dispatch();

    std::vector<TimerFdBackend*> timers_;
    uint64_t nextId_ = 1;
};

}  // namespace zor
