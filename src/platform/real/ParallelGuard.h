// Puts a parallel port's lines at rest however the keyer ends, SIGKILL
// included. A tty drops DTR and RTS by itself when its last descriptor closes
// (HUPCL); ppdev leaves the registers as they were, so a keyer killed with the
// key down would leave the transmitter keyed.
//
// The guard is a child process forked at open that shares the keyer's port
// descriptor (its claim and its lock) and waits on a socket whose other end
// only the keyer holds. The kernel closes that end however the keyer dies;
// the guard then writes the rest values through the shared descriptor and
// exits. A keyer that releases the port in order sends one byte first: the
// guard ends without touching the port. It never claims, never keys, and
// does nothing at all while the keyer runs.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/os/Fd.h"

namespace zor {

class ParallelGuard {
public:
    ParallelGuard() = default;
    // Starts the guard for the port claimed on deviceFd. A guard that cannot
    // start (no socket, no fork) leaves the port working unguarded: Running()
    // is false and why says what failed.
    static ParallelGuard Start(int deviceFd, bool readModifyWrite, std::string& why);
    // Tells the guard the keyer is done with the port; never waits for it.
    ~ParallelGuard();
    ParallelGuard(ParallelGuard&& other) noexcept;
    ParallelGuard& operator=(ParallelGuard&& other) noexcept;

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

private:
    void Finish();

    sys::Fd keyerEnd_;
    pid_t pid_ = 0;
};

// The guard's whole work, in the child (async-signal-safe calls only): waits
// on fromKeyer; a byte means the port was released in order and nothing is
// done, end of file that the keyer is gone: the control register (and, in
// mode 2, the data register) gets its rest value through deviceFd. A port no
// longer claimed on deviceFd is left alone.
void GuardParallelPort(int fromKeyer, int deviceFd, bool readModifyWrite);

// Collects guards that have ended, without waiting for any; the real platform
// calls it as guards start and finish.
void ReapEndedGuards();

}  // namespace zor
