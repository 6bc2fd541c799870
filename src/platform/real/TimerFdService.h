// The keyer's timers on Linux timerfds with absolute deadlines (the kernel's
// own periodic grid: no drift from late wake-ups), watched by the event loop
// of the thread that makes them. Missed ticks are delivered as one. A precise
// timer's fd fires a lead early and its tick waits on the processor for the
// due time (docs/ARCHITECTURE.md, "Timing").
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
