// Real-time priority for the keyer thread, so that a busy station computer
// cannot push it off the processor between a key edge's wake-up and the
// edge. Asked from the main thread for the keyer thread's kernel tid: the
// RealtimeKit steps wait on another process (the system bus, rtkit, polkit),
// which the keyer thread itself never does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zor {

struct PriorityGrant {
    enum Kind { Fifo, RealtimeKit, HighPriority, None } kind;
    std::string text;  // one line for standard error, without its line end
};

// What one request to RealtimeKit came to. Unreachable: no system bus, no
// rtkit on it, or no answer in time; nothing more is asked then.
struct RtkitAnswer {
    enum Status { Done, Refused, Unreachable } status = Unreachable;
    std::string error;   // why, when not Done
    long long value = 0; // a property's value, when Done
};

// org.freedesktop.RealtimeKit1 on the system bus, one blocking call at a
// time, each with a bounded wait.
class RealtimeKitBus {
public:
    virtual ~RealtimeKitBus() = default;
    // An integer property of rtkit's: RTTimeUSecMax, MaxRealtimePriority...
    virtual RtkitAnswer ReadProperty(const char* name) = 0;
    virtual RtkitAnswer MakeThreadRealtime(uint64_t thread, uint32_t priority) = 0;
    virtual RtkitAnswer MakeThreadHighPriority(uint64_t thread, int32_t priority) = 0;
};

// A private connection to the system bus through Qt DBus, closed with the
// object. Without a bus every request answers Unreachable at once.
std::unique_ptr<RealtimeKitBus> ConnectRealtimeKit();

using RealtimeKitConnector = std::function<std::unique_ptr<RealtimeKitBus>()>;

// In this order, the first that is granted: SCHED_FIFO 1 with
// SCHED_RESET_ON_FORK; RealtimeKit's real time (SCHED_RR 1), once this
// process's RLIMIT_RTTIME is within what rtkit demands; RealtimeKit's nice
// -15; nothing. connect is called only when SCHED_FIFO is refused. With real
// time the soft RLIMIT_RTTIME is the safety valve's, below the hard limit:
// SIGXCPU must be handled first (RealtimeValve.h).
PriorityGrant RaiseThreadPriority(pid_t tid, const RealtimeKitConnector& connect);

// The same on the system bus.
PriorityGrant RaiseThreadPriority(pid_t tid);

}  // namespace zor
