// The virtual clock has no processors to keep awake: a hold only notes
// whether it is held, for the tests, and writes nothing to the trace (the
// stored traces are the same with and without it).
#pragma once

#include "platform/Platform.h"

namespace zor {

class VirtualWakeLatency : public WakeLatency {
public:
    void Hold(bool held) override {
        if (held && !held_) ++holds_;
        held_ = held;
    }
    bool Held() const { return held_; }
    // How many times a hold began.
    int Holds() const { return holds_; }

private:
    bool held_ = false;
    int holds_ = 0;
};

}  // namespace zor
