// How early a precise timer's fd fires before each due time. The tick then
// waits on the processor until its due time, so the lead costs a core for as
// long as it lasts; a wake-up later than the lead keys its edge late by the
// difference. The lead follows how late this thread's wake-ups have come
// lately: the latest of the last kWindow, plus a margin, never over its
// limit: kMaxNs where the processors are held quick to wake while sending,
// kUnheldMaxNs where they are not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zor {

class WakeLead {
public:
    // The most a tick waits with the processors held quick to wake (PM
    // QoS): at real-time priority nearly every wake-up comes sooner; without
    // it no lead helps (a late wake-up is another process's time slice), and
    // a longer one would only cost more.
    static constexpr int64_t kMaxNs = 150'000;
    // The most without that hold: on an idle machine the processors sleep
    // deep and a wake-up comes up to about 0.3 ms late (docs/ARCHITECTURE.md,
    // "Timing"); the lead follows it that far, and no further.
    static constexpr int64_t kUnheldMaxNs = 300'000;
    static constexpr int64_t kMarginNs = 10'000;
    // About a second of Morse at 200 characters a minute.
    static constexpr std::size_t kWindow = 32;

    // maxNs: the limit, kMaxNs or kUnheldMaxNs.
    explicit WakeLead(int64_t maxNs = kMaxNs) : max_(maxNs), lead_(maxNs) {}

    // The lead for ticks intervalNs apart: a quarter of the interval at most,
    // so the early wake-up never reaches back into the tick before.
    int64_t For(int64_t intervalNs) const;
    // A precise timer's fd was due to fire lateNs before the wake-up.
    void Woke(int64_t lateNs);
    int64_t Max() const { return max_; }

private:
    std::array<int64_t, kWindow> late_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    int64_t max_;
    int64_t lead_;  // until the window is full: the limit
};

}  // namespace zor
