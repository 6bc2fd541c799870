// Byte streams on the WinKeyer line, at gaps the input picks, with the
// operator's Abort, the host's clear buffer and clipboard CW commands in
// between: every command with arguments of any value, text over lead,
// message and tail, pauses, holds and tunes. The keyer's safety rules hold
// throughout:
// - the key goes down only inside PTT, at least the lead after PTT came on,
//   except in a cycle the pin configuration keys without PTT (as asked);
// - every abort ends keying: the lines rest, nothing is queued, no cycle
//   runs;
// - no byte sequence stalls the line: once the host has finished any
//   command it began and ended its pause, hold and tune, everything queued
//   goes out and PTT drops;
// - a host that dies instead, holding whatever it held, leaves no
//   transmitter on: once the line has no host, everything ends unaided;
// - no byte opens a device or a file.
//
// Input: records of [gap] [kind] [length] [length bytes]; the gap is in
// steps of 8 ms. Each input gets a freshly started keyer.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "OpenedCount.h"
#include "core/form/Main.h"
#include "core/keyer/KeyerRecords.h"
#include "sim/Simulator.h"

namespace {

constexpr std::size_t kMaxRecords = 32;
constexpr int64_t kGapStepMs = 8;
constexpr int64_t kStepMs = 10'000;
// The longest the buffer can hold: every entry a wait or key-down of 99 s.
constexpr int64_t kDrainMs = 128 * 99 * 1000 + 200'000;
// Enough to finish any command begun (an EEPROM load takes 256 bytes),
// each byte a null command or an argument.
const std::string kFinishCommand(260, '\x13');

// The trace as it is written: each key-down against PTT and its lead.
class LineWatch : public zor::fuzz::TraceLines {
public:
    bool ptt = false;

private:
    void Take(const std::string& line) override {
        const auto [t, event] = zor::fuzz::ParseTraceLine(line);
        if (event == "ptt on" && !ptt) {
            ptt = true;
            since_ = t;
            const zor::WinKeyerIntake& wk = zor::FormMain->WinKeyer;
            lead_ = wk.Transmitting() ? wk.LeadMs() : zor::KeyerSettings.TXDelayOn;
        } else if (event == "ptt off") {
            ptt = false;
        } else if (event == "key down") {
            // A clipboard message that took the transmitter over keys on its
            // own on-delay, PTT staying up from the WinKeyer's.
            const int32_t lead = zor::FormMain->WinKeyer.Transmitting() ? lead_ : zor::KeyerSettings.TXDelayOn;
            zor::fuzz::CheckKeyDown(line, ptt, zor::FormMain->WinKeyer.KeyAlone(), t - since_, lead);
        }
    }
    int64_t since_ = 0;
    int32_t lead_ = 0;
};

void CheckEnded(const zor::VirtualPlatform& world, const LineWatch& watch, const std::string& when) {
    const zor::WinKeyerIntake& wk = zor::FormMain->WinKeyer;
    zor::fuzz::Check(zor::KeyerState.SequenceState == -1 && !wk.Active() && wk.BufferedBytes() == 0,
                     when + ": still transmitting (state " + std::to_string(zor::KeyerState.SequenceState) + ", " +
                         std::to_string(wk.BufferedBytes()) + " bytes queued)");
    zor::fuzz::Check(!watch.ptt, when + ": PTT still on");
    zor::fuzz::CheckAtRest(world, when);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const uint64_t h = zor::fuzz::Fnv1a(input);
    static const char* kDelays[] = {"1", "250", "1000"};
    const std::string ini = std::string("[Initialize]\r\nInterfaceMode=") + (h & 1 ? "2" : "1") +
                            "\r\nInterfaceAddress=" + (h & 2 ? "2" : "1") + "\r\nTXDelayOn=" + kDelays[(h >> 2) % 3] +
                            "\r\nTXDelayOff=" + kDelays[(h >> 4) % 3] + "\r\nWinKeyer=on\r\n";
    zor::fuzz::WriteFile(zor::fuzz::WorkDir() / "ZOR.INI", ini);
    static LineWatch watch;
    watch.ptt = false;
    zor::Simulator keyer(&watch);
    zor::fuzz::StartKeyer(keyer);
    zor::VirtualPlatform& world = keyer.World();
    zor::fuzz::Opened opened(zor::Os());
    opened.Install(false);
    zor::VirtualWinKeyer& line = world.WinKeyer();
    // Most inputs talk to an opened keyer.
    if ((h >> 6) % 4 != 0) line.Deliver(std::string("\x00\x02", 2));

    std::size_t at = 0;
    for (std::size_t n = 0; n < kMaxRecords && at + 3 <= input.size() && !world.QuitCalled(); ++n) {
        const int64_t gap = static_cast<unsigned char>(input[at]) * kGapStepMs;
        const unsigned kind = static_cast<unsigned char>(input[at + 1]) % 8;
        const std::size_t length = static_cast<unsigned char>(input[at + 2]);
        const std::string bytes(input.substr(at + 3, length));
        at += 3 + length;
        world.Run(world.Now() + gap);
        if (world.QuitCalled()) break;
        if (kind == 6) {
            zor::FormMain->ButtonAbortClick();
            CheckEnded(world, watch, "after Abort");
        } else if (kind == 5) {
            line.Deliver(kFinishCommand + "\x0A");
            CheckEnded(world, watch, "after clear buffer");
        } else if (kind == 7) {
            world.SetClipboardText("{$QuorinZOR;1;1;" + std::string(bytes.substr(0, 8)) + ";100;0}");
        } else {
            line.Deliver(bytes);
        }
        zor::fuzz::Check(opened.count == 0 || world.QuitCalled(), "a byte opened something: " + opened.what);
        zor::fuzz::CheckKeyWithPtt(world, zor::FormMain->WinKeyer.KeyAlone());
    }
    if (world.QuitCalled()) {
        zor::fuzz::CheckAtRest(world, "after exit");
        return 0;
    }
    // The host finishes what it began, and then again and again puts its
    // input back at the end of the buffer and lets go of what it holds
    // (pause, tune, buffered PTT: one that a full buffer dropped comes again).
    // Every other input the host dies instead, in the middle of whatever it
    // sent, and nobody lets go of anything.
    const bool dies = ((h >> 8) & 1) != 0;
    if (dies)
        line.HostsLeave();
    else
        line.Deliver(kFinishCommand);
    const std::string release("\x16\x02\xFF\x06\x00\x0B\x00\x18\x00", 9);
    const zor::WinKeyerIntake& wk = zor::FormMain->WinKeyer;
    zor::fuzz::RunWhile(
        world, kDrainMs, kStepMs,
        [&wk] { return zor::KeyerState.SequenceState >= 0 || wk.Active() || wk.BufferedBytes() > 0; },
        [&] {
            if (!dies) line.Deliver(release);
        });
    zor::fuzz::Check(opened.count == 0, "a byte opened something: " + opened.what);
    CheckEnded(world, watch, dies ? "after the host died" : "after the last byte");
    return 0;
}
