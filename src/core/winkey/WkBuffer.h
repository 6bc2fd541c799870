// The WinKeyer's input buffer: text and buffered commands in the order the
// host sent them, counted in the bytes they took on the line, as the chip
// counts its buffer. XOFF is raised past two thirds so a host stops in time;
// what comes past the whole buffer is dropped. The pointer commands edit
// what has not gone out yet, counted from the oldest unsent entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace zor {

struct WkItem {
    enum class Kind {
        kChar,         // ch; '|' half space, ' ' word space
        kMerge,        // ch and second sent as one sign
        kPtt,          // value 1 on, 0 off
        kKeyDown,      // value seconds
        kWait,         // value seconds
        kSpeed,        // value wpm
        kHscw,         // value (high-speed CW is not keyed here)
        kCancelSpeed,
        kNop,          // a buffered no-op, or a null the pointer commands put in
    };
    Kind kind = Kind::kChar;
    char ch = 0;
    char second = 0;
    int value = 0;
    // Bytes the entry took on the line.
    std::size_t Bytes() const;
};

class WkBuffer {
public:
    static constexpr std::size_t kCapacity = 256;

    // Appends, or overwrites where the pointer commands moved the input.
    // False (and nothing stored) when it does not fit.
    bool Push(const WkItem& item);
    bool Empty() const { return items_.empty(); }
    const WkItem& Front() const { return items_.front(); }
    // The oldest entry, taken out.
    WkItem Pop();
    std::size_t Bytes() const { return bytes_; }
    bool Xoff() const { return bytes_ * 3 > kCapacity * 2; }
    // Whether a PTT-on command waits.
    bool HasPttOn() const;
    // Whether anything waits that takes time on the air: a sign, a
    // key-down, a wait or PTT held.
    bool HasTimed() const;
    void Clear();
    // Drops the newest text character, if it has not gone out.
    void Backspace();
    // The pointer commands: input back to the output (nothing unsent is
    // left); input to position at, overwriting from there or dropping what
    // follows; count nulls appended.
    void ResetInput() { Clear(); }
    void MoveInput(std::size_t at, bool overwrite);
    void AddNulls(std::size_t count);

private:
    static constexpr std::size_t kAppend = static_cast<std::size_t>(-1);
    std::deque<WkItem> items_;
    std::size_t bytes_ = 0;
    std::size_t cursor_ = kAppend;  // the entry the next one overwrites
};

}  // namespace zor
