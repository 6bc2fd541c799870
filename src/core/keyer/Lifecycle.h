// Start-up, shut-down and abort: the fixed orders in which the keyer brings
// the radio lines to rest.
#pragma once

#include <cstdint>

namespace zor {

// FormCreate: built-in values, window size, port, lines at rest, clipboard timer on.
void StartUp();
// Shut-down; runs once however it is reached (close box, Exit, command, signal).
void ExitKeyer();
// Stops every activity and puts the lines at rest. With a transmission under
// way the key is lifted first and the off-delay waited (blocking) before PTT
// drops, so the rig's own hang time is respected.
void AbortTransmission();

// Built-in settings and the state start-up begins from.
void GiveBuiltInValues();
// Selects the interface the settings name, and tells the operator of a
// device that will not open, or of a serial or parallel mode whose
// InterfaceAddress names no port. origin says where the settings came from
// ("ZOR.INI", "Command").
void SelectPortFromSettings(const char* origin);

// Every 50 ms scan: a playback failure from the sound server is told, and a
// port out of use is opened again once a second. When it opens, the message
// line says so and the lines are put at rest (a transmission under way is
// aborted: carried on, it would key the rig without its on-delay). Nothing of
// that transmission reaches the fresh port: no key lifted with PTT up, no
// off-delay, only the lines at rest.
void CheckDevices();

// After a configuration command: PortBase anew. When mode or base changed,
// the old port is released first (a transmission under way aborted there, else
// PTT off), never carried on to the new one. The interface is selected again
// in any case, so a device that had failed is opened afresh.
void ReselectInterface(int32_t oldMode, uint32_t oldBase);

}  // namespace zor
