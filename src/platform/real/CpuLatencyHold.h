// PM QoS for the processors' wake-up (/dev/cpu_dma_latency): while the
// request's fd is open with a bound written to it, no processor enters an
// idle state that takes longer than that to leave, so a timer wake-up on an
// idle machine comes as soon as under load. The fd is opened once, at
// start-up (the device is root's unless a udev rule gives it to a group):
// opening adds a request with no constraint, Hold writes the bound or the
// kernel's default back, one four-byte write to the device each, and
// closing the fd (at exit, or when the process dies) ends the request.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/os/Fd.h"

namespace zor {

class CpuLatencyHold : public WakeLatency {
public:
    static constexpr const char* kDevice = "/dev/cpu_dma_latency";
    // The kernel's own default for the request: no constraint at all.
    static constexpr int32_t kReleaseUs = 2'000'000'000;
    // What the key's wake-ups need: a precise tick's lead is 150 us, and a
    // wake-up from a processor kept awake took up to 90 us here (p99), so
    // an idle state that is left within 50 us still lets the edge come on
    // time; deeper ones are barred while sending.
    static constexpr int32_t kBoundUs = 50;
    // Under a hypervisor's guest-halt polling the one idle state claims 1 us
    // to leave and its wake-up takes the host's 100 us: only 0 (the
    // processors poll) helps there.
    static constexpr int32_t kGuestHaltBoundUs = 0;

    // Opens the device and picks the bound for this machine's idle driver
    // (idleDriver: the sysfs file that names it).
    explicit CpuLatencyHold(const char* device = kDevice,
                            const char* idleDriver = "/sys/devices/system/cpu/cpuidle/current_driver");
    ~CpuLatencyHold() override;
    CpuLatencyHold(const CpuLatencyHold&) = delete;
    CpuLatencyHold& operator=(const CpuLatencyHold&) = delete;

    void Hold(bool held) override;

    // Whether the device could be opened: a bound can be held.
    bool Available() const { return fd_.Valid(); }
    int32_t BoundUs() const { return boundUs_; }
    // The line standard error shows at start-up: what is held, or why not.
    std::string Said() const;

private:
    void WriteBound(int32_t us);

    std::string device_;
    sys::Fd fd_;
    std::string failure_;  // why the device did not open
    int32_t boundUs_ = kBoundUs;
    bool held_ = false;
    bool writeFailed_ = false;  // said once
};

}  // namespace zor
