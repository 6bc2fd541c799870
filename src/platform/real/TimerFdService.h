// The keyer's three timers on Linux timerfds, watched by Qt's event loop.
//
// A timerfd armed with an absolute first deadline and an interval keeps the
// kernel's own periodic grid: every tick falls due at start + k * interval,
// however late the previous one was handled, so a 60 ms Morse unit stays
// 60 ms for the whole message instead of drifting by each late wake-up.
// Missed ticks are read as one count and delivered as one tick.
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

private:
    friend class TimerFdBackend;
    // Collects every timer that is due now and delivers one tick each, in the
    // order their due times came (ties: lower priority first).
    void Dispatch();

    std::vector<TimerFdBackend*> timers_;
    uint64_t nextId_ = 1;
};

}  // namespace zor
