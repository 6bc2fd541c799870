// Whole clipboard texts through the real watcher: whatever a logger (or any
// other program) puts on the clipboard is read, parsed and carried out, and the
// sequencer and CW clock run over the result for a while. Then the operator
// aborts: whatever happened, the transmitter must be off afterwards.
//
// One keyer runs across inputs, as the real one runs across a contest; an
// exit command ends it, and the next input meets a freshly started one.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/keyer/KeyerRecords.h"
#include "core/command/Protocol.h"
#include "core/command/Watcher.h"
#include "sim/Simulator.h"

namespace {

// Up to 20 s of virtual time after the scan: long enough for the longest
// on-delay, a full 80-character message at the lowest speed and a repeat
// pause; the input picks how far, so aborts land in every stage of a cycle.
constexpr uint64_t kRunSpanMs = 20000;

zor::fuzz::OnDelayWatch watch;  // defined first: it outlives every keyer
std::unique_ptr<zor::Simulator> keyer;

void StartKeyer() {
    keyer.reset();  // the old one must go first: it uninstalls the platform
    watch.Reset();
    keyer = std::make_unique<zor::Simulator>(&watch);
    zor::fuzz::StartKeyer(*keyer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (!keyer) {
        // In the working directory: a voice message, and settings that watch
        // the PTT-detect input and show the details panel. After an exit the
        // keyer starts again on the ZOR.INI it wrote itself.
        zor::fuzz::WriteVoiceMessage("CQ.WAV");
        const std::string ini = "[Initialize]\r\nPTTDetect=1\r\nShowDetails=1\r\n";
        zor::fuzz::WriteFile(zor::fuzz::WorkDir() / "ZOR.INI", ini);
        StartKeyer();
    }
    zor::VirtualPlatform& world = keyer->World();

    world.SetClipboardText(std::string(reinterpret_cast<const char*>(data), size));
    zor::ScanTick();
    // The lines are looked at in eight stops along the way, not only at the end.
    // In half the inputs the operator keys the rig at one stop (the detect
    // input: delta-CTS on serial ports, the error line on parallel ones, held
    // until the next stop).
    const uint64_t hash = zor::fuzz::Fnv1a(data, size);
    const int64_t span = static_cast<int64_t>(hash % (kRunSpanMs + 1));
    const uint64_t detectStop = (hash >> 32) % 16;
    const int64_t start = world.Now();
    for (uint64_t stop = 1; stop <= 8 && !world.QuitCalled(); ++stop) {
        world.SetErrorInput(stop == detectStop + 1);
        if (stop == detectStop + 1) world.CtsChange();
        world.Run(start + span * static_cast<int64_t>(stop) / 8);
        const std::string keyed = zor::fuzz::KeyWithoutPtt(world);
        zor::fuzz::Check(keyed.empty(), "key down without PTT: " + keyed);
    }
    world.SetErrorInput(false);

    if (world.QuitCalled()) {
        // Only the exit command ends the keyer; shut-down rests the lines itself.
        zor::fuzz::Check(zor::KeyerState.Command == zor::kCmdExit,
                         "the keyer ended after command " + std::to_string(zor::KeyerState.Command));
        const std::string busy = zor::fuzz::LinesNotAtRest(world);
        zor::fuzz::Check(busy.empty(), "after exit: " + busy);
        StartKeyer();
        return 0;
    }
    // Idle means receiving: a cycle that has ended (or never began) has
    // nothing left that would drop PTT later.
    if (zor::KeyerState.SequenceState == -1) {
        const std::string busy = zor::fuzz::LinesNotAtRest(world);
        zor::fuzz::Check(busy.empty(), "idle with a line active: " + busy);
    }
    keyer->Form().ButtonAbortClick();
    const std::string busy = zor::fuzz::LinesNotAtRest(world);
    zor::fuzz::Check(busy.empty(), "after abort: " + busy);
    zor::fuzz::Check(zor::KeyerState.SequenceState == -1, "abort left the sequencer running");
    return 0;
}
