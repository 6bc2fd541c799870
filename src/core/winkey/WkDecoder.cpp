#include "core/winkey/WkDecoder.h"

namespace zor {

namespace {

// Argument bytes after each command byte 0x01..0x1F (0x00 and 0x16 have a
// sub-command that decides).
constexpr uint8_t kArgs[32] = {
    0, 1, 1, 1, 2, 3, 1, 0,  // admin, sidetone, speed, weight, lead/tail, pot set-up, pause, get pot
    0, 1, 0, 1, 1, 1, 1, kWkDefaultsSize,  // backspace, pin config, clear, key immediate, HSCW, Farnsworth, mode, defaults
    1, 1, 1, 0, 1, 0, 1, 1,  // 1st extension, compensation, switchpoint, null, software paddle, status, pointer, ratio
    1, 1, 1, 2, 1, 1, 0, 0,  // PTT, key down, wait, merge, speed, HSCW, cancel speed, no-op
};

// Argument bytes after each admin sub-command; one past the table takes none.
std::size_t AdminArgs(uint8_t sub) {
    switch (sub) {
        case kWkEcho:
        case kWkStandaloneMessage:
        case kWkLoadX1Mode:
        case kWkLoadX2Mode:
        case kWkSidetoneVolume:
            return 1;
        case kWkRttyRegisters:
            return 2;
        case kWkLoadEeprom:
            return kWkEepromSize;
        default:
            return 0;
    }
}

}  // namespace

void WkDecoder::Reset() {
    state_ = State::kIdle;
    pending_ = WkCommand{};
    need_ = 0;
}

bool WkDecoder::Complete(WkCommand& out) {
    out = std::move(pending_);
    Reset();
    return true;
}

bool WkDecoder::Feed(uint8_t byte, WkCommand& out) {
    switch (state_) {
        case State::kIdle:
            if (byte >= 0x80) return false;
            if (byte >= 0x20) {
                out = WkCommand{WkCommand::Kind::kText, byte, {}};
                return true;
            }
            pending_ = WkCommand{WkCommand::Kind::kCommand, byte, {}};
            if (byte == kWkAdmin) {
                pending_.kind = WkCommand::Kind::kAdmin;
                state_ = State::kAdminSub;
                return false;
            }
            if (byte == kWkPointer) {
                state_ = State::kPointerSub;
                return false;
            }
            need_ = kArgs[byte];
            if (need_ == 0) return Complete(out);
            state_ = State::kArgs;
            return false;
        case State::kAdminSub:
            pending_.code = byte;
            need_ = AdminArgs(byte);
            if (need_ == 0) return Complete(out);
            state_ = State::kArgs;
            return false;
        case State::kPointerSub:
            // 0 resets the input pointer; 1 and 2 move it, 3 adds nulls:
            // those take one byte more.
            pending_.args += static_cast<char>(byte);
            need_ = byte >= 1 && byte <= 3 ? 1 : 0;
            if (need_ == 0) return Complete(out);
            state_ = State::kArgs;
            return false;
        case State::kArgs:
            pending_.args += static_cast<char>(byte);
            if (--need_ == 0) return Complete(out);
            return false;
    }
    return false;
}

}  // namespace zor
