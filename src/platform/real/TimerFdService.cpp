#include "platform/real/TimerFdService.h"

#include <QAbstractEventDispatcher>
#include <QObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "platform/real/ArrivedInput.h"
#include "platform/os/Fd.h"
#include "platform/os/Sys.h"
#include "platform/os/StderrNotices.h"
#include "platform/real/FdWatch.h"
#include "platform/real/MonotonicClock.h"

namespace zor {

namespace {

// A precise fd is set anew only for a change of lead this large.
constexpr int64_t kLeadStepNs = 5'000;

// Holds the keyer thread on the processor until a precise tick's due time. Its
// fd fired up to one lead before; sleeping again would bring the wake-up's
// lateness back. Returns true at once when input has arrived: it came before
// the edge and goes first. Looks once also when the due time has passed.
bool SpinUntilDueOrInput(int64_t due, const ArrivedInput& input) {
    timespec now{};
    do {
        if (input.Arrived()) return true;
    } while (sys::Current().ClockGetTime(CLOCK_MONOTONIC, &now) == 0 &&
             static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec < due);
    return false;
}

}  // namespace

class TimerFdBackend : public TimerBackend {
public:
    TimerFdBackend(TimerFdService* service, uint64_t id, int priority, bool precise, std::function<void()> onTick)
        : service_(service), id_(id), priority_(priority), precise_(precise), onTick_(std::move(onTick)) {
        fd_ = sys::Fd(sys::Current().TimerFdCreate(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!fd_) {
            TellStandardError(std::string("timerfd_create: ") + sys::ErrorText(errno));
            return;
        }
        watch_ = std::make_unique<FdWatch>(fd_.Get(), [service] { service->Dispatch(); });
        service_->timers_.push_back(this);
    }

    ~TimerFdBackend() override {
        auto& timers = service_->timers_;
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        watch_.reset();
    }

    void Start(uint64_t intervalUs) override { StartNs(static_cast<int64_t>(intervalUs) * kNsPerUs); }

    void Stop() override {
        if (!fd_) return;
        Disarm();
    }

    void ParkWhile(std::function<bool()> idle) override {
        idle_ = std::move(idle);
        service_->WatchWaits();
    }

private:
    friend class TimerFdService;

    // Parks or arms again as idle_ says now.
    void FollowIdle() {
        if (!idle_ || !running_) return;
        const bool idle = idle_();
        if (idle == parked_) return;
        if (idle)
            Park();
        else
            Unpark();
    }

    // No tick until Unpark; the grid (origin_, interval_) is kept.
    void Park() {
        ++generation_;
        const itimerspec zero{};
        if (sys::Current().TimerFdSetTime(fd_.Get(), 0, &zero, nullptr) != 0) return;
        uint64_t count = 0;
        sys::Current().Read(fd_.Get(), &count, sizeof count);
        parked_ = true;
    }

    // The next tick falls on the first point of the grid after the moment
    // the thread woke for what gave the timer work: now less the thread's
    // wake-up lateness, so a point that passed while the thread was waking
    // still comes (at once), as it would have on a count never parked.
    void Unpark() {
        const int64_t woke = MonotonicNs() - service_->lead_.For(interval_);
        const int64_t point = std::max<int64_t>(0, woke - origin_) / interval_ + 1;
        lead_ = precise_ ? service_->lead_.For(interval_) : 0;
        itimerspec arming{};
        arming.it_value = ToTimespec(origin_ + point * interval_ - lead_);
        arming.it_interval = ToTimespec(interval_);
        if (sys::Current().TimerFdSetTime(fd_.Get(), TFD_TIMER_ABSTIME, &arming, nullptr) != 0) {
            TellStandardError(std::string("timerfd_settime: ") + sys::ErrorText(errno));
            return;
        }
        served_ = static_cast<uint64_t>(point - 1);
        parked_ = false;
    }

    void StartNs(int64_t intervalNs) {
        if (!fd_) return;
        // Whatever the old count left pending is thrown away before the new
        // count begins, so the first tick comes a full interval from now.
        Disarm();
        parked_ = false;
        const int64_t now = MonotonicNs();
        interval_ = intervalNs;
        origin_ = now;
        served_ = 0;
        lead_ = precise_ ? service_->lead_.For(interval_) : 0;
        itimerspec arming{};
        arming.it_value = ToTimespec(now + interval_ - lead_);
        arming.it_interval = ToTimespec(interval_);
        if (sys::Current().TimerFdSetTime(fd_.Get(), TFD_TIMER_ABSTIME, &arming, nullptr) != 0) {
            TellStandardError(std::string("timerfd_settime: ") + sys::ErrorText(errno));
            return;
        }
        running_ = true;
    }

    // Disarms the timer and drops an expiry already counted in the fd, so a
    // tick that fell due before the stop is never delivered after it. A new
    // generation also voids a tick collected earlier in the same dispatch.
    void Disarm() {
        ++generation_;
        running_ = false;
        parked_ = false;
        const itimerspec zero{};
        sys::Current().TimerFdSetTime(fd_.Get(), 0, &zero, nullptr);
        uint64_t count = 0;
        sys::Current().Read(fd_.Get(), &count, sizeof count);
    }

    // Reads the expirations since the last read. Returns the due time of the
    // first of them (for a precise timer one lead after its fd fired), or
    // false when none is pending.
    bool TakeDue(int64_t& due) {
        if (!running_) return false;
        uint64_t count = 0;
        if (sys::Current().Read(fd_.Get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count) || count == 0)
            return false;
        due = origin_ + static_cast<int64_t>(served_ + 1) * interval_;
        served_ += count;
        if (precise_) {
            service_->lead_.Woke(MonotonicNs() - (due - lead_));
            FollowLead();
        }
        return true;
    }

    // Moves the fd's firing to the lead the service wants now; the due
    // times stay where they are.
    void FollowLead() {
        const int64_t want = service_->lead_.For(interval_);
        if (std::abs(want - lead_) < kLeadStepNs) return;
        itimerspec arming{};
        arming.it_value = ToTimespec(origin_ + static_cast<int64_t>(served_ + 1) * interval_ - want);
        arming.it_interval = ToTimespec(interval_);
        if (sys::Current().TimerFdSetTime(fd_.Get(), TFD_TIMER_ABSTIME, &arming, nullptr) == 0) lead_ = want;
    }

    TimerFdService* service_;
    uint64_t id_;
    int priority_;
    bool precise_;
    std::function<void()> onTick_;
    std::function<bool()> idle_;  // ParkWhile's
    bool parked_ = false;
    sys::Fd fd_;
    std::unique_ptr<FdWatch> watch_;
    bool running_ = false;
    uint64_t generation_ = 0;
    int64_t origin_ = 0;
    int64_t interval_ = 0;
    int64_t lead_ = 0;  // how early the fd fires before each due time
    uint64_t served_ = 0;
};

TimerFdService::TimerFdService(int64_t leadMaxNs) : lead_(leadMaxNs) {
    // The kernel may defer a timer wake-up by the thread's slack (50 us by
    // default) to batch it with others; the Morse units want it on time.
    if (sys::Current().SetTimerSlack(1) != 0)
        TellStandardError(std::string("PR_SET_TIMERSLACK: ") + sys::ErrorText(errno));
}

TimerFdService::~TimerFdService() = default;

void TimerFdService::WatchWaits() {
    if (waits_) return;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) return;
    waits_ = std::make_unique<QObject>();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, waits_.get(), [this] { BeforeWait(); });
}

void TimerFdService::BeforeWait() {
    // idle() only looks; still, a copy keeps the walk safe.
    const std::vector<TimerFdBackend*> timers = timers_;
    for (TimerFdBackend* timer : timers) timer->FollowIdle();
}

std::unique_ptr<TimerBackend> TimerFdService::CreateTimer(int priority, std::function<void()> onTick) {
    return std::make_unique<TimerFdBackend>(this, nextId_++, priority, false, std::move(onTick));
}

std::unique_ptr<TimerBackend> TimerFdService::CreatePreciseTimer(int priority, std::function<void()> onTick) {
    return std::make_unique<TimerFdBackend>(this, nextId_++, priority, true, std::move(onTick));
}

void TimerFdService::Dispatch() {
    struct Due {
        int64_t due;
        int priority;
        uint64_t id;
        uint64_t generation;
    };
    const auto earlier = [](const Due& a, const Due& b) {
        return std::tie(a.due, a.priority, a.id) < std::tie(b.due, b.priority, b.id);
    };
    std::vector<Due> due;
    Due looked{-1, 0, 0, 0};  // the tick whose look for input is done
    const auto collect = [&] {
        for (TimerFdBackend* timer : timers_) {
            int64_t when = 0;
            if (timer->TakeDue(when)) due.push_back({when, timer->priority_, timer->id_, timer->generation_});
        }
    };
    collect();
    std::sort(due.begin(), due.end(), earlier);
    for (std::size_t next = 0; next < due.size();) {
        const Due d = due[next];
        // An earlier tick of this round may have stopped, restarted or even
        // destroyed this timer; then its collected tick is void.
        auto it = std::find_if(timers_.begin(), timers_.end(), [&](TimerFdBackend* t) { return t->id_ == d.id; });
        if (it == timers_.end() || (*it)->generation_ != d.generation) {
            ++next;
            continue;
        }
        if ((*it)->lead_ > 0) {
            const bool early = MonotonicNs() < d.due;
            // Input is looked for while the tick waits, and once for a tick
            // already late; a flood holds an edge back by one batch at most.
            if (early || looked.id != d.id || looked.due != d.due) {
                looked = d;
                if (SpinUntilDueOrInput(d.due, input_)) {
                    // The input may stop this timer (an abort), or any other;
                    // a tick due meanwhile still goes first. Then the wait
                    // goes on.
                    input_.TakeArrived();
                    collect();
                    std::sort(due.begin() + static_cast<std::ptrdiff_t>(next), due.end(), earlier);
                    continue;
                }
            }
            if (early) {
                // A tick that fell due during the wait came before this one
                // and goes first.
                const std::size_t before = due.size();
                collect();
                if (due.size() != before) {
                    std::sort(due.begin() + static_cast<std::ptrdiff_t>(next), due.end(), earlier);
                    continue;
                }
            }
        }
        ++next;
        if ((*it)->onTick_) (*it)->onTick_();
    }
}

}  // namespace zor
