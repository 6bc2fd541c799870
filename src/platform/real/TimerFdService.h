// The keyer's timers on Linux timerfds with absolute deadlines (the kernel's
// own periodic grid: no drift from late wake-ups), watched by the event loop
// of the thread that makes them. Missed ticks are delivered as one. A precise
// timer's fd fires a lead early (WakeLead: as early as the thread's wake-ups
// have lately needed) and its tick waits on the processor for the due time
// (docs/ARCHITECTURE.md, "Timing"); input that arrives meanwhile goes first.
// A timer that parks while idle (ParkWhile) is disarmed before the loop waits
// and armed again on its own grid once it has work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Platform.h"
#include "platform/real/ArrivedInput.h"
#include "platform/real/WakeLead.h"

class QObject;

namespace zor {

class TimerFdBackend;

class TimerFdService : public TimerService {
public:
    // Needs a Qt event dispatcher on this thread (a QCoreApplication).
    // leadMaxNs: how far a precise timer's lead may grow (WakeLead).
    explicit TimerFdService(int64_t leadMaxNs = WakeLead::kMaxNs);
    ~TimerFdService() override;
    TimerFdService(const TimerFdService&) = delete;
    TimerFdService& operator=(const TimerFdService&) = delete;

    std::unique_ptr<TimerBackend> CreateTimer(int priority, std::function<void()> onTick) override;
    std::unique_ptr<TimerBackend> CreatePreciseTimer(int priority, std::function<void()> onTick) override;

    // The intakes whose input, once arrived, goes before a precise tick's
    // edge (an abort before the key-down it came ahead of).
    ArrivedInput& Input() { return input_; }
    const WakeLead& Lead() const { return lead_; }

    // Parks each timer whose idle() says true and arms again each parked one
    // whose idle() says false, at the first point of its grid after the
    // moment the thread woke. Runs whenever this thread's loop is about to
    // wait (tests call it themselves).
    void BeforeWait();

private:
    friend class TimerFdBackend;
    // BeforeWait from now on, before each wait of this thread's loop.
    void WatchWaits();
    // Collects every timer that is due now and delivers one tick each, in the
    // order their due times came (ties: lower priority first).
    void Dispatch();

    std::vector<TimerFdBackend*> timers_;
    // How late this thread's precise wake-ups come: one for all its timers.
    WakeLead lead_;
    ArrivedInput input_;
    uint64_t nextId_ = 1;
    std::unique_ptr<QObject> waits_;  // the connection to the loop's aboutToBlock
};

}  // namespace zor
