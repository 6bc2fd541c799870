// The two records the whole keyer shares: what survives a restart and what
// lives only while the program runs. Each exists once, zero-filled from process
// start; start-up gives them their working values.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

inline constexpr std::size_t kMessageTextMax = 80;
inline constexpr std::size_t kElementStore = 255;

struct TKeyerSettings {
    int32_t TXDelayOn = 0;         // ms, 1..1000: PTT on to message start
    int32_t TXDelayOff = 0;        // ms, 1..1000: message end to PTT off
    int32_t InterfaceMode = 0;     // 0 none, 1 serial, 2 parallel, 3 none, 4 parallel read-modify-write
    int32_t InterfaceAddress = 0;  // 0..4: which port of that kind
    int32_t PTTDetect = 0;         // 1: abort while the PTT-detect input is active
    int32_t ShowDetails = 0;       // 1: tall window with the details panel
    uint32_t WaveVolume = 0;       // left channel low word, right high word
    int32_t UdpPort = 0;           // 0..65535, cwdaemon's protocol; 0 none
    std::string UdpAddress;        // IPv4 address listened on
    std::string UdpAllow;          // senders allowed: addresses, networks, prefixes
    int32_t UdpLead = 0;           // ms, 0..1000: network lead until ESC d; 0 the key alone
    std::string SoundDevice;       // the sink voice plays on (a rig's USB sound card), "" the default
    std::string WinKeyer;          // the WinKeyer line: "on" the keyer's own, "off" none, or a serial device path
    // The window position is the window's own; see TFormMain.
};

// The commands a logger sends (KeyerState.Command). A speed command (3)
// never stays there: its dispatch puts back what it changed the speed of.
enum KeyerCommand : int32_t {
    kCmdNone = -1,
    kCmdConfigure = 0,
    kCmdCw = 1,
    kCmdVoice = 2,
    kCmdSpeed = 3,
    kCmdPtt = 4,
    kCmdAbort = 8,
    kCmdExit = 9,
};

// Where the transmit cycle stands (KeyerState.SequenceState).
enum SequenceStep : int32_t {
    kSeqIdle = -1,      // no transmission, PTT down
    kSeqStart = 0,      // PTT about to go on (also a loop pause, and PTT held by a PTT command)
    kSeqOnDelay = 1,    // PTT on, waiting TXDelayOn
    kSeqMessage = 2,    // the message goes out
    kSeqOffDelay = 3,   // message over, waiting TXDelayOff
};

struct TKeyerState {
    int32_t Command = 0;          // last accepted command, -1..9
    int32_t PreviousCommand = 0;  // Command before the last accepted one
    int32_t SequenceState = 0;    // -1 idle, 0..3 in a transmission
    int32_t RepeatCount = 0;      // transmissions done for this message, 0..25
    int32_t RepeatInterval = 0;   // s, 0..19; 0 sends once
    int32_t CwSpeed = 0;          // characters per minute, 20..200
    std::string MessageText;      // CW text or wave path, at most 80 bytes
    std::string VoiceFile;        // the file a voice command's path was found as
    std::string ElementString;    // 'X' key down, ' ' key up, one per unit
    int32_t ElementCount = 0;     // 0..252
    int32_t ElementIndex = 0;     // CW clock position, from 1
    uint32_t PortBase = 0;        // I/O base of the selected port, 0 = none
    int32_t DetailTickCount = 0;  // 50 ms ticks while details are shown
    uint32_t SavedVolume = 0;     // wave volume found at start-up
    uint32_t VolumeReference = 0; // shown before the slash in Label13
};

extern TKeyerSettings KeyerSettings;
extern TKeyerState KeyerState;

// Back to the zero-filled state of a fresh process (zor-sim and tests run the
// keyer more than once per process).
void ResetKeyerRecords();

}  // namespace zor
