// The WinKeyer host protocol's byte stream cut into what the host meant: a
// text character, an immediate or buffered command with its argument bytes,
// or an admin command (0x00 and its sub-command) with its own. A command's
// argument bytes are taken whole, whatever their values, and never read as
// text. The command set is the WK3's, which keeps every WK1 and WK2 command.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

// Immediate and buffered commands, by their first byte.
enum WkCode : uint8_t {
    kWkAdmin = 0x00,
    kWkSidetone = 0x01,
    kWkSpeed = 0x02,
    kWkWeight = 0x03,
    kWkLeadTail = 0x04,
    kWkPotSetup = 0x05,
    kWkPause = 0x06,
    kWkGetPot = 0x07,
    kWkBackspace = 0x08,
    kWkPinConfig = 0x09,
    kWkClearBuffer = 0x0A,
    kWkKeyImmediate = 0x0B,
    kWkHscw = 0x0C,
    kWkFarnsworth = 0x0D,
    kWkMode = 0x0E,
    kWkLoadDefaults = 0x0F,
    kWkFirstExtension = 0x10,
    kWkKeyCompensation = 0x11,
    kWkPaddleSwitchpoint = 0x12,
    kWkNull = 0x13,
    kWkSoftwarePaddle = 0x14,
    kWkStatusRequest = 0x15,
    kWkPointer = 0x16,
    kWkRatio = 0x17,
    // Buffered: carried out in text order.
    kWkBufferedPtt = 0x18,
    kWkBufferedKeyDown = 0x19,
    kWkBufferedWait = 0x1A,
    kWkMerge = 0x1B,
    kWkBufferedSpeed = 0x1C,
    kWkBufferedHscw = 0x1D,
    kWkCancelSpeed = 0x1E,
    kWkBufferedNop = 0x1F,
};

// Admin sub-commands (the byte after 0x00).
enum WkAdmin : uint8_t {
    kWkCalibrate = 0,
    kWkReset = 1,
    kWkHostOpen = 2,
    kWkHostClose = 3,
    kWkEcho = 4,
    kWkPaddleA2d = 5,
    kWkSpeedA2d = 6,
    kWkGetValues = 7,
    kWkDebug = 8,
    kWkGetCal = 9,
    kWkSetWk1 = 10,
    kWkSetWk2 = 11,
    kWkDumpEeprom = 12,
    kWkLoadEeprom = 13,
    kWkStandaloneMessage = 14,
    kWkLoadX1Mode = 15,
    kWkFirmwareUpdate = 16,
    kWkLowBaud = 17,
    kWkHighBaud = 18,
    kWkRttyRegisters = 19,
    kWkSetWk3 = 20,
    kWkReadVcc = 21,
    kWkLoadX2Mode = 22,
    kWkFirmwareMajor = 23,
    kWkIcType = 24,
    kWkSidetoneVolume = 25,
};

inline constexpr std::size_t kWkEepromSize = 256;
inline constexpr std::size_t kWkDefaultsSize = 15;

struct WkCommand {
    enum class Kind { kText, kCommand, kAdmin };
    Kind kind = Kind::kText;
    uint8_t code = 0;  // the character, the command byte or the admin sub-command
    std::string args;  // the argument bytes (after the sub-command for admin and pointer commands: all of them)
};

// Whether a command byte is one of the buffered commands.
inline bool WkBuffered(uint8_t code) { return code >= kWkBufferedPtt && code <= kWkBufferedNop; }

class WkDecoder {
public:
    // Takes one byte. True when it completes a text character or a command,
    // given in out. Bytes 0x80..0xFF outside a command mean nothing and are
    // dropped. Constant work per byte.
    bool Feed(uint8_t byte, WkCommand& out);
    // Whether a command is part way in (its argument bytes still to come).
    bool InCommand() const { return state_ != State::kIdle; }
    void Reset();

private:
    enum class State { kIdle, kAdminSub, kPointerSub, kArgs };
    bool Complete(WkCommand& out);

    State state_ = State::kIdle;
    WkCommand pending_;
    std::size_t need_ = 0;  // argument bytes still to come
};

}  // namespace zor
