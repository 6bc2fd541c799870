// What the fuzz targets share: a private working directory, a check that
// fails the way a sanitizer report does, and the rest state of the radio lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace zor {
class Simulator;
class VirtualPlatform;
}

namespace zor::fuzz {

// Prints the reason and aborts, so libFuzzer keeps the input as a crash and
// the replay test fails on it.
[[noreturn]] void Fail(const std::string& reason);

inline void Check(bool ok, const std::string& reason) {
    if (!ok) Fail(reason);
}

// A fresh temporary directory, made the working directory at the first call
// and removed when the process ends. The keyer reads and writes ZOR.INI and
// looks up voice files in the working directory.
const std::filesystem::path& WorkDir();

void WriteFile(const std::filesystem::path& path, const uint8_t* data, std::size_t size);
void WriteFile(const std::filesystem::path& path, const std::string& text);
// A voice message of 504 ms (canonical header, 8 kHz 8-bit mono) under that
// name in the working directory, for voice commands to find.
void WriteVoiceMessage(const std::string& name);

// Both parallel control registers as the keyer leaves them at rest (PTT bits
// clear, key bit set), so that a port it drives and forgets shows up. Serial
// modem control registers rest at 0, which is also what an untouched one reads.
void SeedRestingLines(VirtualPlatform& world);
// "" while every port the keyer could have driven is at rest: every serial
// modem control register 0x00 (RTS and DTR low: PTT off, key up), every
// parallel control register with PTT bits 0 and 2 clear and key bit 3 set.
// Otherwise the first register that is not.
std::string LinesNotAtRest(const VirtualPlatform& world);
// "" while no port has its key down without PTT: a rig on break-in would
// transmit on a key line alone, with no PTT on-delay to protect the amplifier
// relays. Serial: DTR (bit 0) only with RTS (bit 1); parallel: key bit 3
// cleared only with PTT bits 0 and 2 set.
std::string KeyWithoutPtt(const VirtualPlatform& world);

// Whether writing value to port raises PTT: RTS on a serial modem control
// register, a PTT bit (0 or 2) on a parallel control register.
bool RaisesPtt(uint16_t port, uint8_t value);

// "" while PTT is on only at the port the keyer drives now: a port it has
// switched away from keeps its rig transmitting for good. Otherwise the
// first port with PTT on.
std::string PttOffThePort(const VirtualPlatform& world);

// Standard error as a terminal paused with Ctrl-S, for the keyer just
// installed (call it after making each Simulator): the program's own notice
// writer on a pipe filled to the brim that nobody reads stands in for the
// virtual platform's notices. Every notice must be taken at once; a Tell that
// waited would hang the target, and libFuzzer's timeout keeps the input.
// From the first call on, a write this thread (the keyer's) makes through the
// system-call seam to anything but a regular file (standard error, a pipe, a
// terminal, a socket: all can block) fails the input.
void StallStandardError();

// Starts the keyer just made for a run of millions of inputs: standard error
// stalled (above), nothing keeping the trace (a watch reads it as it is
// written), the lines seeded at rest, start-up run.
void StartKeyer(Simulator& keyer);

// Fails the input unless every line rests (LinesNotAtRest); `when` names the
// moment in the reason.
void CheckAtRest(const VirtualPlatform& world, const std::string& when);

// Fails the input when a port has its key down without PTT, unless the cycle
// keys the line alone (`keyAlone`, as its lead of 0 or pins ask).
void CheckKeyWithPtt(const VirtualPlatform& world, bool keyAlone);

// Runs the world in steps of stepMs while `busy` holds, for at most forMs;
// `eachStep`, when given, runs before each step.
void RunWhile(VirtualPlatform& world, int64_t forMs, int64_t stepMs, const std::function<bool()>& busy,
              const std::function<void()>& eachStep = {});

// A trace line "<ms>.<us> <event>": its time in microseconds and its event.
struct TraceEvent {
    int64_t us = 0;
    std::string_view event;
};
TraceEvent ParseTraceLine(const std::string& line);

// Fails a key-down (the trace line `line`) outside PTT, unless the cycle keys
// the line alone, or one less than leadMs after PTT came on (sinceUs ago).
void CheckKeyDown(const std::string& line, bool ptt, bool keyAlone, int64_t sinceUs, int32_t leadMs);

// FNV-1a: a hash of the input for choices a target makes from it, the same
// for the same input in every run, so a crash replays.
inline uint64_t Fnv1a(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}
inline uint64_t Fnv1a(const uint8_t* data, std::size_t size) {
    return Fnv1a(std::string_view(reinterpret_cast<const char*>(data), size));
}

// A stream the trace is written to, handed on a line at a time.
class TraceLines : private std::streambuf, public std::ostream {
public:
    TraceLines() : std::ostream(static_cast<std::streambuf*>(this)) {}

protected:
    // One line of the trace, without its line end.
    virtual void Take(const std::string& line) = 0;

private:
    int overflow(int c) override;

    std::string line_;
};

// Reads the keyer's trace as it is written (hand it to the Simulator) and
// checks every key-down on every port: PTT must be up there, and have been up
// for the on-delay that was set when it rose, so the rig's relays have
// settled before the first element. A key line that brings PTT up with it
// hot-switches the rig.
class OnDelayWatch : public TraceLines {
public:
    // A new keyer: its registers start afresh.
    void Reset() { ports_.clear(); }

private:
    struct Lines {
        bool ptt = false;
        bool keyDown = false;
        int64_t pttSince = 0;
        int64_t onDelay = 0;
    };
    void Take(const std::string& line) override;

    std::map<unsigned, Lines> ports_;
};

}  // namespace zor::fuzz
