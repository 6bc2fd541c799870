// Start-up on any ZOR.INI: the file is edited by hand, copied between
// machines and left half-written by crashes.
//
// Besides surviving it, start-up must end with every setting in its range,
// the window on the screen and the lines at rest; and the file the keyer
// writes back must read back to the same settings.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/keyer/KeyerRecords.h"
#include "core/settings/SettingsFile.h"
#include "sim/Simulator.h"

namespace {

void CheckRange(int64_t value, int64_t min, int64_t max, const char* what) {
    zor::fuzz::Check(value >= min && value <= max, std::string(what) + " out of range: " + std::to_string(value));
}

// Starts a fresh keyer on the ZOR.INI in the working directory and returns
// the file it would write.
std::string StartUpAndSave() {
    zor::Simulator keyer;
    zor::fuzz::StallStandardError();
    zor::fuzz::SeedRestingLines(keyer.World());
    keyer.Run(0);
    const auto& s = zor::KeyerSettings;
    CheckRange(s.TXDelayOn, 1, 1000, "TXDelayOn");
    CheckRange(s.TXDelayOff, 1, 1000, "TXDelayOff");
    CheckRange(s.InterfaceMode, 0, 4, "InterfaceMode");
    CheckRange(s.InterfaceAddress, 0, 4, "InterfaceAddress");
    CheckRange(s.PTTDetect, 0, 1, "PTTDetect");
    CheckRange(s.ShowDetails, 0, 1, "ShowDetails");
    const zor::ScreenSize screen = keyer.World().PrimarySize();
    CheckRange(keyer.Form().Left(), 0, screen.width, "X");
    CheckRange(keyer.Form().Top(), 0, screen.height, "Y");
    const std::string busy = zor::fuzz::LinesNotAtRest(keyer.World());
    zor::fuzz::Check(busy.empty(), "after start-up: " + busy);
    return zor::SettingsFileContent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto path = zor::fuzz::WorkDir() / zor::kSettingsFileName;
    zor::fuzz::WriteFile(path, data, size);
    const std::string written = StartUpAndSave();

    const auto bytes = reinterpret_cast<const uint8_t*>(written.data());
    zor::fuzz::WriteFile(path, bytes, written.size());
    zor::fuzz::Check(StartUpAndSave() == written, "the saved ZOR.INI reads back to other settings");
    return 0;
}
