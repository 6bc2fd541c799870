#include "core/winkey/WkParams.h"

namespace zor {

void WkParams::SetSpeed(int value) {
    if (value >= kWkMinWpm && value <= kWkMaxWpm) wpm = value;
}

void WkParams::SetWeight(int value) {
    if (value >= 10 && value <= 90) weight = value;
}

void WkParams::SetRatio(int value) {
    if (value >= 33 && value <= 66) ratio = value;
}

void WkParams::SetFarnsworth(int value) {
    // Below 10 wpm the chip takes it for off.
    farnsworthWpm = value >= 10 && value <= kWkMaxWpm ? value : 0;
}

void WkParams::Load(const std::string& block) {
    if (block.size() < 15) return;
    const auto at = [&block](std::size_t i) { return static_cast<uint8_t>(block[i]); };
    mode = at(0);
    SetSpeed(at(1));
    sidetone = at(2);
    SetWeight(at(3));
    lead = at(4);
    tail = at(5);
    potMin = at(6);
    potRange = at(7);
    firstExtension = at(8);
    SetCompensation(at(9));
    SetFarnsworth(at(10));
    switchpoint = at(11);
    SetRatio(at(12));
    pinConfig = at(13);
    x1mode = at(14);
}

std::string WkParams::Values() const {
    const uint8_t bytes[15] = {mode,
                               static_cast<uint8_t>(wpm),
                               sidetone,
                               static_cast<uint8_t>(weight),
                               static_cast<uint8_t>(lead < 0 ? 0 : lead),
                               static_cast<uint8_t>(tail < 0 ? 0 : tail),
                               static_cast<uint8_t>(potMin),
                               static_cast<uint8_t>(potRange),
                               firstExtension,
                               static_cast<uint8_t>(compensationMs),
                               static_cast<uint8_t>(farnsworthWpm),
                               switchpoint,
                               static_cast<uint8_t>(ratio),
                               pinConfig,
                               x1mode};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

uint8_t WkParams::PotByte() const {
    int offset = wpm - potMin;
    const int top = potRange < 0 ? 0 : potRange > 63 ? 63 : potRange;
    offset = offset < 0 ? 0 : offset > top ? top : offset;
    return static_cast<uint8_t>(0x80 | offset);
}

KeyingStyle WkParams::Style(int wpmNow) const {
    KeyingStyle style;
    style.wpm = wpmNow;
    style.weight = weight;
    style.ratio = ratio;
    style.compensationMs = compensationMs;
    style.farnsworthWpm = farnsworthWpm;
    style.contestSpacing = (mode & kWkModeContestSpacing) != 0;
    return style;
}

}  // namespace zor
