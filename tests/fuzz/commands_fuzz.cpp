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
#include "app/KeyerRecords.h"
#include "command/Protocol.h"
#include "command/Watcher.h"
#include "sim/Simulator.h"

namespace {

// Up to 20 s of virtual time after the scan: long enough for the longest
// on-delay, a full 80-character message at the lowest speed and a repeat
// pause; the input picks how far, so aborts land in every stage of a cycle.
constexpr uint64_t kRunSpanMs = 20000;

std::unique_ptr<zor::Simulator> keyer;

// A voice message in the working directory, so that voice commands naming it
// (in any letter case) play: 8 kHz, 8-bit mono, 4000 bytes of data (0.5 s).
void WriteVoiceFile() {
    std::string wav = "RIFF";
    const auto le32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>(v >> (8 * i));
    };
    const auto le16 = [&wav](uint16_t v) { wav += static_cast<char>(v), wav += static_cast<char>(v >> 8); };
    le32(36 + 4000);
    wav += "WAVEfmt ";
    le32(16), le16(1), le16(1), le32(8000), le32(8000), le16(1), le16(8);
    wav += "data";
    le32(4000);
    wav.append(4000, '\x80');
    zor::fuzz::WriteFile(zor::fuzz::WorkDir() / "CQ.WAV", reinterpret_cast<const uint8_t*>(wav.data()), wav.size());
}

void StartKeyer() {
    keyer.reset();  // the old one must go first: it uninstalls the platform
    keyer = std::make_unique<zor::Simulator>();
    keyer->World().KeepLines(false);  // millions of inputs: keep no trace
    zor::fuzz::SeedRestingLines(keyer->World());
    keyer->Run(0);
}

uint64_t Fnv1a(const uint8_t* data, std::size_t size) {
    uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (!keyer) {
        WriteVoiceFile();  // in the working directory, where ZOR.INI goes too
        StartKeyer();
    }
    zor::VirtualPlatform& world = keyer->World();

    world.SetClipboardText(std::string(reinterpret_cast<const char*>(data), size));
    zor::ScanTick();
    // The lines are looked at in eight stops along the way, not only at the end.
    const int64_t span = static_cast<int64_t>(Fnv1a(data, size) % (kRunSpanMs + 1));
    const int64_t start = world.Now();
    for (int stop = 1; stop <= 8 && !world.QuitCalled(); ++stop) {
        world.Run(start + span * stop / 8);
        const std::string keyed = zor::fuzz::KeyWithoutPtt(world);
        zor::fuzz::Check(keyed.empty(), "key down without PTT: " + keyed);
    }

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
