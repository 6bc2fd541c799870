// Several clipboard texts one after another, each landing whenever the one
// before left the keyer: mid-message, in the on-delay, in a loop pause. This
// is where commands meet each other (a configuration or speed command while
// a message goes out, a new message over an old one), which one text at a
// time, each followed by an abort, never reaches.
//
// Input: the texts, separated by NUL bytes (a NUL ends the keyer's text, so
// no text could carry one). Each input gets a freshly started keyer.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "core/keyer/KeyerRecords.h"
#include "sim/Simulator.h"

namespace {

constexpr std::size_t kMaxTexts = 8;
// Up to 3 s from one text to the next: a message at the lowest speed runs
// longer, so later texts land inside it.
constexpr uint64_t kGapMs = 3000;

void CheckLines(const zor::VirtualPlatform& world) {
    const std::string keyed = zor::fuzz::KeyWithoutPtt(world);
    zor::fuzz::Check(keyed.empty(), "key down without PTT: " + keyed);
    const std::string stray = zor::fuzz::PttOffThePort(world);
    zor::fuzz::Check(stray.empty(), stray);
    if (zor::KeyerState.SequenceState == -1) {
        const std::string busy = zor::fuzz::LinesNotAtRest(world);
        zor::fuzz::Check(busy.empty(), "idle with a line active: " + busy);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool voice = (zor::fuzz::WriteVoiceMessage("CQ.WAV"), true);
    (void)voice;
    const std::string ini = "[Initialize]\r\nShowDetails=1\r\n";
    zor::fuzz::WriteFile(zor::fuzz::WorkDir() / "ZOR.INI", ini);
    static zor::fuzz::OnDelayWatch watch;
    watch.Reset();
    zor::Simulator keyer(&watch);
    zor::fuzz::StartKeyer(keyer);
    zor::VirtualPlatform& world = keyer.World();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    for (std::size_t n = 0; n < kMaxTexts && from <= input.size() && !world.QuitCalled(); ++n) {
        std::size_t end = input.find('\0', from);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view text = input.substr(from, end - from);
        from = end + 1;
        // The watcher's own 50 ms tick takes the text off the clipboard.
        world.SetClipboardText(std::string(text));
        const int64_t gap = static_cast<int64_t>(zor::fuzz::Fnv1a(text) % (kGapMs + 1));
        const int64_t start = world.Now();
        for (int stop = 1; stop <= 4 && !world.QuitCalled(); ++stop) {
            world.Run(start + gap * stop / 4);
            CheckLines(world);
        }
    }
    if (world.QuitCalled()) {
        const std::string busy = zor::fuzz::LinesNotAtRest(world);
        zor::fuzz::Check(busy.empty(), "after exit: " + busy);
        return 0;
    }
    keyer.Form().ButtonAbortClick();
    const std::string busy = zor::fuzz::LinesNotAtRest(world);
    zor::fuzz::Check(busy.empty(), "after abort: " + busy);
    return 0;
}
