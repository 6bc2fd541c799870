// A sleep to an absolute point on the monotonic clock, so that a signal that
// interrupts it (a storm of them) does not stretch it: the keyer's blocking
// wait (the pause between key up and PTT off in an abort), and standard
// error's writer.
#pragma once

#include "platform/Platform.h"

namespace zor {

class ClockWait : public BlockingWait {
public:
    void Sleep(uint32_t ms) override;
};

}  // namespace zor
