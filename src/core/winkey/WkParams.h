// What a WinKeyer host sets: the chip's registers as the load-defaults block
// orders them, and the keying style they give.
#pragma once

#include <cstdint>
#include <string>

#include "core/winkey/WkTiming.h"

namespace zor {

// Mode register bits.
inline constexpr uint8_t kWkModeContestSpacing = 0x01;
inline constexpr uint8_t kWkModeAutospace = 0x02;
inline constexpr uint8_t kWkModeSerialEcho = 0x04;
// Pin configuration bits.
inline constexpr uint8_t kWkPinPtt = 0x01;
inline constexpr uint8_t kWkPinHangShift = 4;

struct WkParams {
    uint8_t mode = 0;
    int wpm = 24;            // the last speed set, 5..99
    uint8_t sidetone = 5;
    int weight = 50;         // 10..90
    int lead = -1;           // 10 ms steps; -1: no host set one
    int tail = -1;           // 10 ms steps; -1: no host set one
    int potMin = 10;
    int potRange = 25;
    uint8_t firstExtension = 0;
    int compensationMs = 0;  // 0..250
    int farnsworthWpm = 0;   // 0 off
    uint8_t switchpoint = 50;
    int ratio = 50;          // 33..66
    uint8_t pinConfig = kWkPinPtt | 0x04;  // PTT and key output 1
    uint8_t x1mode = 0;

    // An immediate speed: 0 is the pot's, and with no pot the last speed set.
    void SetSpeed(int value);
    void SetWeight(int value);
    void SetRatio(int value);
    void SetCompensation(int value) { compensationMs = value; }
    void SetFarnsworth(int value);
    // The 15 bytes of a load-defaults block, in the chip's order.
    void Load(const std::string& block);
    // The same 15 bytes, as get-values answers them.
    std::string Values() const;
    // What the pot would read (0x80 | offset from its minimum): with no pot,
    // the set speed.
    uint8_t PotByte() const;
    bool PttEnabled() const { return (pinConfig & kWkPinPtt) != 0; }
    bool Echo() const { return (mode & kWkModeSerialEcho) != 0; }
    // Hang time in thirds of a word space: 3, 4, 5 or 6.
    int HangThirds() const { return 3 + ((pinConfig >> kWkPinHangShift) & 0x03); }
    KeyingStyle Style(int wpmNow) const;
};

}  // namespace zor
