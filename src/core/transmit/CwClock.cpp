#include "core/transmit/CwClock.h"

#include "core/keyer/KeyerRecords.h"
#include "core/radio/Lines.h"
#include "core/form/Main.h"

namespace zor {

int32_t UnitLengthMs(int32_t cwSpeed) { return cwSpeed > 0 ? 6000 / cwSpeed : 0; }

void CwClockTick() {
    KeyerState.ElementIndex += 1;
    if (KeyerState.ElementIndex > KeyerState.ElementCount) {
        SetKey(CurrentMode(), 0, KeyerState.PortBase);
        FormMain->TimerCWString.SetEnabled(false);
        FormMain->TimerSeqCtrl.SetInterval(KeyerSettings.TXDelayOff);
        FormMain->TimerSeqCtrl.SetEnabled(true);
        return;
    }
    // The key line is written on every unit, changed or not.
    const char unit = KeyerState.ElementString[static_cast<std::size_t>(KeyerState.ElementIndex - 1)];
    SetKey(CurrentMode(), unit == 'X' ? 1 : 0, KeyerState.PortBase);
}

}  // namespace zor
