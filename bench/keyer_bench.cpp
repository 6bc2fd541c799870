// Costs of the keyer's own work, on the virtual platform so the figures are
// the keyer's and not the desktop's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/keyer/KeyerRecords.h"
#include "core/command/Watcher.h"
#include "sim/Script.h"
#include "sim/Simulator.h"
#include "core/transmit/Morse.h"

namespace {

// Runs each benchmark's keyer in a directory of its own: the keyer writes ZOR.INI.
class ScratchDir {
public:
    ScratchDir() {
        char templ[] = "/tmp/zor-bench-XXXXXX";
        dir_ = mkdtemp(templ);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~ScratchDir() {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_, old_;
};

void BM_BuildElementString(benchmark::State& state) {
    ScratchDir dir;
    zor::Simulator sim;
    const std::string text = "CQ CQ TEST DE DL1ABC DL1ABC TEST 5NN 001 = QRZ? TU 73 / 0123456789 CQ TEST DE DL";
    for (auto _ : state) {
        zor::BuildElementString(text);
        benchmark::DoNotOptimize(zor::KeyerState.ElementCount);
    }
}
BENCHMARK(BM_BuildElementString);

// One tick of the clipboard watcher with a clipboard text that is not for the
// keyer, the common case all evening long, with the details panel shown.
void BM_WatcherTick(benchmark::State& state) {
    ScratchDir dir;
    zor::Simulator sim;
    sim.Run(0);
    sim.World().KeepLines(false);
    zor::KeyerSettings.ShowDetails = 1;
    sim.World().SetClipboardText("DL1ABC 599 001 some logger text that is not a command");
    for (auto _ : state) zor::ScanTick();
}
BENCHMARK(BM_WatcherTick);

// zor-sim on a 25-repeat loop: 25 transmissions of CQ TEST a second apart,
// about 130 s of virtual time.
void BM_SimLoop25(benchmark::State& state) {
    ScratchDir dir;
    std::vector<zor::ScriptEvent> events;
    zor::ScriptError error;
    zor::ParseScript("100 clip {$QuorinZOR;1;1;CQ TEST;100;1}\n", events, error);
    for (auto _ : state) {
        zor::Simulator sim;
        sim.World().KeepLines(false);
        sim.Schedule(events);
        sim.Run(200000);
        if (zor::KeyerState.RepeatCount != 25) state.SkipWithError("the loop did not run 25 times");
    }
}
BENCHMARK(BM_SimLoop25)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
