// The keyer's blocking wait (the pause between key up and PTT off in an
// abort): the keyer thread sleeps until an absolute point on the monotonic
// clock, so a signal that interrupts the sleep does not stretch it.
#pragma once

#include "platform/Platform.h"

namespace zor {

class ClockWait : public BlockingWait {
public:
    void Sleep(uint32_t ms) override;
};

}  // namespace zor
