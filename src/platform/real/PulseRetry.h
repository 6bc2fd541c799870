// When the link to the sound server is looked for again. A station without
// a sound server (a headless keyer at the radio, CW only) would otherwise
// wake every second for 48 hours to find none: after a failure the next
// attempt comes a second later, then twice as long each time, up to
// kLongestMs. A voice message or a volume change asks for the server at
// once, and from there the waits begin again at a second, so a server that
// comes back is found by the next message at the latest.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zor {

class PulseRetry {
public:
    static constexpr uint32_t kFirstMs = 1000;
    static constexpr uint32_t kLongestMs = 30000;

    explicit PulseRetry(uint32_t firstMs = kFirstMs, uint32_t longestMs = kLongestMs)
        : first_(std::max<uint32_t>(firstMs, 1)), longest_(std::max(longestMs, first_)), next_(first_) {}

    // An attempt failed, or the link was lost: how long until the next one.
    uint32_t Failed() {
        const uint32_t wait = next_;
        next_ = next_ > longest_ / 2 ? longest_ : next_ * 2;
        return wait;
    }
    // The link stands, or something asks for the server now: the next
    // failure waits the first time again.
    void Reset() { next_ = first_; }

private:
    uint32_t first_;
    uint32_t longest_;
    uint32_t next_;
};

}  // namespace zor
