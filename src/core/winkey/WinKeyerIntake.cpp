#include "core/winkey/WinKeyerIntake.h"

#include <string>

#include "core/form/Main.h"
#include "core/form/StatusDisplay.h"
#include "core/keyer/KeyerRecords.h"
#include "core/keyer/Lifecycle.h"
#include "core/keyer/OperatorNotice.h"
#include "core/radio/Lines.h"
#include "core/text/Text.h"
#include "core/winkey/WkMorse.h"
#include "platform/Platform.h"

namespace zor {

namespace {

// After the network's timers (3 to 5).
constexpr int kClockPriority = 6;
constexpr int kCyclePriority = 7;
constexpr int kGuardPriority = 8;
constexpr int kPacePriority = 9;

// How often text queued behind another transmission looks whether it may go.
constexpr int64_t kWaitPollUs = 10'000;
constexpr int64_t kSecondUs = 1'000'000;

// What a keyer without the chip's analogue inputs answers for them: Vcc
// reads as 26214 / value volts, so 52 is 5 V.
constexpr uint8_t kVccFiveVolts = 52;
constexpr uint8_t kFirmwareMajor = 3;
constexpr uint8_t kIcType = 1;
// The first byte of an EEPROM image the chip accepts as its own.
constexpr uint8_t kEepromMagic = 0xA5;

bool IsSignKind(const WkItem& item) {
    return item.kind == WkItem::Kind::kMerge || item.kind == WkItem::Kind::kKeyDown ||
           (item.kind == WkItem::Kind::kChar && !WkMarks(item.ch).empty());
}

bool SameIgnoringCase(std::string a, std::string b) {
    UpperCaseAscii(a);
    UpperCaseAscii(b);
    return a == b;
}

}  // namespace

WinKeyerIntake::WinKeyerIntake()
    : clock_(kClockPriority, 0, [this] { ElementTick(); }, true),
      cycle_(kCyclePriority, 0, [this] { CycleTick(); }, true),
      guard_(kGuardPriority, 0, [this] { GuardTick(); }, true),
      pace_(kPacePriority, 0, [this] { PaceTick(); }, true) {}

WinKeyerIntake::~WinKeyerIntake() { Close(); }

void WinKeyerIntake::Open() {
    WinKeyerLine* line = Os().winkeyer;
    if (line == nullptr) return;
    Close();
    const std::string& setting = KeyerSettings.WinKeyer;
    if (setting.empty() || SameIgnoringCase(setting, "off")) return;
    if (NamesKeyingPort(setting)) {
        Tell("WinKeyer=" + setting + " is the port the keyer keys; no WinKeyer line");
        return;
    }
    line->OnHostsGone([this] { HostsGone(); });
    const std::string failure = line->Open(setting, [this](const std::string& bytes) { Receive(bytes); });
    if (!failure.empty()) {
        Tell(failure + "; no WinKeyer line");
        return;
    }
    lineOpen_ = true;
    const std::string where = line->Where();
    if (!where.empty()) Tell("WinKeyer line: " + where);
    CheckLine();
}

void WinKeyerIntake::Close() {
    if (!lineOpen_) return;
    lineOpen_ = false;
    if (Os().winkeyer == nullptr) return;
    Os().winkeyer->Close();
    Os().winkeyer->OnHostsGone(nullptr);
}

void WinKeyerIntake::CheckLine() {
    if (!lineOpen_ || Os().winkeyer == nullptr) return;
    const std::string notice = Os().winkeyer->TakeNotice();
    if (!notice.empty()) Tell(notice);
}

bool WinKeyerIntake::NamesKeyingPort(const std::string& setting) {
    const PortMode mode = CurrentMode();
    const int n = KeyerSettings.InterfaceAddress;
    if (mode == PortMode::kNone || n < 1 || n > 4) return false;
    const bool serial = mode == PortMode::kSerial;
    const std::string own = (serial ? "COM" : "LPT") + std::to_string(n);
    const std::string device = (serial ? "/dev/ttyS" : "/dev/parport") + std::to_string(n - 1);
    const auto slash = setting.find_last_of('/');
    const std::string name = slash == std::string::npos ? setting : setting.substr(slash + 1);
    return setting == device || SameIgnoringCase(name, own);
}

void WinKeyerIntake::Receive(const std::string& bytes) {
    if (FormMain == nullptr || FormMain->Exited()) return;
    arrivalUs_ = Os().timers != nullptr ? Os().timers->NowMicros() : 0;
    WkCommand command;
    for (const char c : bytes) {
        if (FormMain->Exited()) return;
        if (decoder_.Feed(static_cast<uint8_t>(c), command)) Take(command);
    }
    Go();
    Report();
}

void WinKeyerIntake::HostsGone() {
    if (FormMain == nullptr || FormMain->Exited()) return;
    // The next host's first byte begins a command, whatever this one left half sent.
    decoder_.Reset();
    tunePending_ = false;
    holdPtt_ = false;
    if (paused_) {
        // Nobody is left to resume: what it held back never goes out.
        paused_ = false;
        buffer_.Clear();
    }
    buffer_.DropHolds();
    switch (phase_) {
        case Phase::kLead:
            if (buffer_.HasTimed()) break;
            // Only a hold was queued: nothing went out yet.
            Finish();
            CycleAbandon(true);
            break;
        case Phase::kKeyDown:
        case Phase::kWaitCmd:
        case Phase::kTuning:
            EndTimedStep();
            break;
        case Phase::kPaused:
            if (keyDown_) Key(false);
            EndMessage();
            break;
        case Phase::kHeld:
            // PTT went on waiting for a PTT-off that cannot come: the tail.
            phase_ = Phase::kTail;
            cycle_.Restart(TailMicros());
            break;
        default:
            break;
    }
    // What is left needs no transmission (spaces, a speed change): taken now.
    if (phase_ == Phase::kIdle) Go();
    Report();
}

void WinKeyerIntake::Take(const WkCommand& command) {
    if (command.kind == WkCommand::Kind::kAdmin) {
        Admin(command);
        return;
    }
    // A keyer no host has opened takes admin commands only, and clear
    // buffer: an abort is never refused.
    if (!open_ && !(command.kind == WkCommand::Kind::kCommand && command.code == kWkClearBuffer)) return;
    if (command.kind == WkCommand::Kind::kText) {
        WkItem item;
        item.ch = AsciiUpper(static_cast<char>(command.code));
        Queue(item);
    } else if (WkBuffered(command.code)) {
        Buffered(command);
    } else {
        Immediate(command);
    }
}

void WinKeyerIntake::Admin(const WkCommand& command) {
    const auto arg = [&command](std::size_t i) { return i < command.args.size() ? static_cast<uint8_t>(command.args[i]) : 0; };
    switch (command.code) {
        case kWkReset:
            StopOwn();
            params_ = WkParams{};
            open_ = false;
            chipMode_ = 2;
            answerWk2_ = false;
            decoder_.Reset();
            break;
        case kWkHostOpen:
            open_ = true;
            lastStatus_ = Status();
            Send(std::string(1, static_cast<char>(answerWk2_ ? kWk2Revision : kWkRevision)));
            break;
        case kWkHostClose:
            StopOwn();
            open_ = false;
            break;
        case kWkEcho:
            Send(std::string(1, static_cast<char>(arg(0))));
            break;
        case kWkPaddleA2d:
        case kWkSpeedA2d:
        case kWkGetCal:
            Send(std::string(1, '\0'));
            break;
        case kWkGetValues:
            Send(params_.Values());
            break;
        case kWkSetWk1:
        case kWkSetWk2:
            chipMode_ = command.code == kWkSetWk1 ? 1 : 2;
            answerWk2_ = true;
            break;
        case kWkSetWk3:
            chipMode_ = 3;
            answerWk2_ = false;
            break;
        case kWkDumpEeprom: {
            // No EEPROM: the settings in force, where the chip keeps them,
            // and no stored messages.
            std::string image(kWkEepromSize, '\0');
            image[0] = static_cast<char>(kEepromMagic);
            const std::string values = params_.Values();
            image.replace(1, values.size(), values);
            Send(image);
            break;
        }
        case kWkLoadX1Mode:
            params_.x1mode = arg(0);
            break;
        case kWkReadVcc:
            Send(std::string(1, static_cast<char>(kVccFiveVolts)));
            break;
        case kWkFirmwareMajor:
            Send(std::string(1, static_cast<char>(kFirmwareMajor)));
            break;
        case kWkIcType:
            Send(std::string(1, static_cast<char>(kIcType)));
            break;
        default:
            // Calibrate, debug, EEPROM load, standalone messages, baud
            // rates (the line's own), RTTY, X2 mode, sidetone volume,
            // firmware update: nothing here to do; their bytes are taken.
            break;
    }
}

void WinKeyerIntake::Immediate(const WkCommand& command) {
    const auto arg = [&command](std::size_t i) { return i < command.args.size() ? static_cast<uint8_t>(command.args[i]) : 0; };
    switch (command.code) {
        case kWkSidetone:
            params_.sidetone = arg(0);
            break;
        case kWkSpeed:
            if (arg(0) != 0) params_.SetSpeed(arg(0));
            break;
        case kWkWeight:
            params_.SetWeight(arg(0));
            break;
        case kWkLeadTail:
            params_.lead = arg(0) > 250 ? 250 : arg(0);
            params_.tail = arg(1) > 250 ? 250 : arg(1);
            break;
        case kWkPotSetup:
            params_.potMin = arg(0);
            params_.potRange = arg(1);
            break;
        case kWkPause:
            paused_ = arg(0) != 0;
            if (!paused_ && phase_ == Phase::kPaused) {
                phase_ = Phase::kSending;
                Next();
            }
            break;
        case kWkGetPot:
            Send(std::string(1, static_cast<char>(params_.PotByte())));
            break;
        case kWkBackspace:
            buffer_.Backspace();
            break;
        case kWkPinConfig:
            params_.pinConfig = arg(0);
            break;
        case kWkClearBuffer:
            // An abort like any other: every queue is cleared.
            AbortTransmission();
            break;
        case kWkKeyImmediate:
            if (arg(0) == 0) {
                if (phase_ == Phase::kTuning) {
                    EndTune();
                } else if (tunePending_) {
                    tunePending_ = false;
                    if (phase_ == Phase::kWaiting && buffer_.Empty()) {
                        cycle_.SetEnabled(false);
                        phase_ = Phase::kIdle;
                    }
                }
            } else if (buffer_.Empty() && phase_ != Phase::kTuning && phase_ != Phase::kMarks &&
                       phase_ != Phase::kKeyDown) {
                tunePending_ = true;
            }
            break;
        case kWkHscw:
            // High-speed CW is not keyed here: text keeps its speed.
            break;
        case kWkFarnsworth:
            params_.SetFarnsworth(arg(0));
            break;
        case kWkMode:
            params_.mode = arg(0);
            break;
        case kWkLoadDefaults:
            params_.Load(command.args);
            break;
        case kWkFirstExtension:
            params_.firstExtension = arg(0);
            break;
        case kWkKeyCompensation:
            params_.SetCompensation(arg(0) > 250 ? 250 : arg(0));
            break;
        case kWkPaddleSwitchpoint:
            params_.switchpoint = arg(0);
            break;
        case kWkStatusRequest:
            lastStatus_ = Status();
            Send(std::string(1, static_cast<char>(lastStatus_)));
            break;
        case kWkPointer:
            switch (arg(0)) {
                case 0: buffer_.ResetInput(); break;
                case 1: buffer_.MoveInput(arg(1), true); break;
                case 2: buffer_.MoveInput(arg(1), false); break;
                case 3: buffer_.AddNulls(arg(1)); break;
                default: break;
            }
            break;
        case kWkRatio:
            params_.SetRatio(arg(0));
            break;
        default:
            // Null, software paddle (no paddles here to emulate).
            break;
    }
}

void WinKeyerIntake::Buffered(const WkCommand& command) {
    const auto arg = [&command](std::size_t i) { return i < command.args.size() ? static_cast<uint8_t>(command.args[i]) : 0; };
    WkItem item;
    switch (command.code) {
        case kWkBufferedPtt:
            item.kind = WkItem::Kind::kPtt;
            item.value = arg(0) != 0 ? 1 : 0;
            break;
        case kWkBufferedKeyDown:
            item.kind = WkItem::Kind::kKeyDown;
            item.value = arg(0) > kWkMaxKeyDownSeconds ? kWkMaxKeyDownSeconds : arg(0);
            break;
        case kWkBufferedWait:
            item.kind = WkItem::Kind::kWait;
            item.value = arg(0) > kWkMaxKeyDownSeconds ? kWkMaxKeyDownSeconds : arg(0);
            break;
        case kWkMerge:
            item.kind = WkItem::Kind::kMerge;
            item.ch = AsciiUpper(static_cast<char>(arg(0)));
            item.second = AsciiUpper(static_cast<char>(arg(1)));
            break;
        case kWkBufferedSpeed:
            item.kind = WkItem::Kind::kSpeed;
            item.value = arg(0);
            break;
        case kWkBufferedHscw:
            item.kind = WkItem::Kind::kHscw;
            item.value = arg(0);
            break;
        case kWkCancelSpeed:
            item.kind = WkItem::Kind::kCancelSpeed;
            break;
        default:
            item.kind = WkItem::Kind::kNop;
            break;
    }
    Queue(item);
}

void WinKeyerIntake::Queue(const WkItem& item) {
    WkItem stamped = item;
    stamped.arrivedUs = arrivalUs_;
    // A host that sends past XOFF loses what does not fit, as with the chip.
    buffer_.Push(stamped);
}

uint8_t WinKeyerIntake::Status() const {
    uint8_t s = kWkStatus;
    if (phase_ == Phase::kWaitCmd) s |= kWkStatusWait;
    // WK2 mode reads bit 3 as a pushbutton report: key-down only in WK3 mode.
    if (keyDown_ && chipMode_ == 3) s |= kWkStatusKeyDown;
    const bool idle = phase_ == Phase::kIdle || phase_ == Phase::kTail || phase_ == Phase::kHeld;
    if (!idle || !buffer_.Empty() || tunePending_) s |= kWkStatusBusy;
    if (buffer_.Xoff()) s |= kWkStatusXoff;
    return s;
}

int32_t WinKeyerIntake::LeadMs() const {
    // A host's lead of 0 would key the instant PTT rises, which an
    // amplifier must never see: TXDelayOn then, as until a host sets one.
    if (params_.lead <= 0) return KeyerSettings.TXDelayOn;
    return params_.lead * 10;
}

int64_t WinKeyerIntake::TailMicros() const {
    if (params_.tail < 0) return int64_t{KeyerSettings.TXDelayOff} * 1000;
    // A host's tail follows the letter space after the last mark: three dit
    // times at the speed in force, then tail x 10 ms.
    if (params_.tail > 0) return 3 * TimesFor(Style()).spaceUnit + int64_t{params_.tail} * 10'000;
    // Tail 0: the hang time, in word spaces at the speed in force.
    return TimesFor(Style()).wordGap * params_.HangThirds() / 3;
}

void WinKeyerIntake::Go() {
    if (!HasMessage()) return;
    switch (phase_) {
        case Phase::kIdle:
            if (paused_) return;
            if (!buffer_.HasTimed() && !tunePending_) {
                // Nothing to key: no transmission for it.
                TakeUntimed();
                return;
            }
            if (CycleIdle()) {
                BeginCycle();
            } else {
                // Another transmission is under way: this goes out after it.
                phase_ = Phase::kWaiting;
                cycle_.Restart(kWaitPollUs);
            }
            break;
        case Phase::kTail:
            cycle_.SetEnabled(false);
            [[fallthrough]];
        case Phase::kHeld:
            // The tail is cut and sending goes on with PTT up.
            CycleTailCut();
            phase_ = Phase::kSending;
            Next();
            break;
        default:
            // It goes out behind what runs.
            break;
    }
}

void WinKeyerIntake::TakeUntimed() {
    while (!buffer_.Empty()) {
        const WkItem item = buffer_.Pop();
        if (item.kind != WkItem::Kind::kChar) continue;
        // Spaces only widen the gap a sign still owes; they are echoed once
        // it has run.
        if (!guardServed_) {
            const ElementTimes t = Times();
            if (item.ch == ' ') WidenGuard(t.wordGap - t.charGap);
            if (item.ch == '|') WidenGuard(t.halfSpace);
            if (item.ch == ' ' || item.ch == '|') {
                gapEcho_ += item.ch;
                continue;
            }
        }
        Echo(std::string(1, item.ch));
    }
}

CycleShape WinKeyerIntake::Shape() const {
    CycleShape shape;
    shape.status = kStatusCw;
    shape.leadMs = LeadMs();
    shape.tailMs = static_cast<int32_t>(TailMicros() / 1000);
    shape.raisesPtt = raisedPtt_;
    return shape;
}

void WinKeyerIntake::BeginCycle() {
    raisedPtt_ = params_.PttEnabled() || buffer_.HasPttOn();
    holdPtt_ = false;
    paceShiftUs_ = raisedPtt_ ? int64_t{LeadMs()} * 1000 : 0;
    // The phase first: PTT rises inside CycleBegin, on this cycle's lead.
    phase_ = raisedPtt_ ? Phase::kLead : Phase::kSending;
    CycleBegin(Shape());
    if (raisedPtt_) {
        cycle_.Restart(int64_t{LeadMs()} * 1000);
        return;
    }
    // PTT disabled in the pin configuration: the key alone.
    LeadOver();
}

void WinKeyerIntake::LeadOver() {
    cycle_.SetEnabled(false);
    phase_ = Phase::kSending;
    CycleLeadOver(Shape(), *this);
    // Nothing was left to send: the cycle has ended there.
    if (phase_ == Phase::kSending && CycleIdle()) Finish();
}

void WinKeyerIntake::StartMessage() {
    phase_ = Phase::kSending;
    Next();
}

void WinKeyerIntake::Silence() {
    if (keyDown_) Key(false);
}

void WinKeyerIntake::Next() {
    // Each pass takes one entry off the buffer: bounded by its size.
    for (;;) {
        if (paused_) {
            phase_ = Phase::kPaused;
            return;
        }
        if (tunePending_ && buffer_.Empty()) {
            if (!guardServed_) {
                phase_ = Phase::kGap;
                return;
            }
            StartTune();
            return;
        }
        if (buffer_.Empty()) {
            EndMessage();
            return;
        }
        if (IsSignKind(buffer_.Front())) {
            if (!guardServed_) {
                // Not before the gap after the last sign.
                phase_ = Phase::kGap;
                return;
            }
            const int64_t wait = PaceWait(buffer_.Front());
            if (wait > 0) {
                // Nor sooner after the last one than the host sent it.
                phase_ = Phase::kGap;
                pace_.Restart(wait);
                return;
            }
        }
        const WkItem item = buffer_.Pop();
        switch (item.kind) {
            case WkItem::Kind::kChar:
                if (IsSignKind(item)) {
                    StartSign(item);
                    return;
                }
                // A space, '|' or a character with no Morse: gap only. A
                // space has been sent once its time has passed.
                if (item.ch == ' ') {
                    const ElementTimes t = Times();
                    WidenGuard(t.wordGap - t.charGap);
                } else if (item.ch == '|') {
                    WidenGuard(Times().halfSpace);
                }
                if ((item.ch == ' ' || item.ch == '|') && !guardServed_)
                    gapEcho_ += item.ch;
                else
                    Echo(std::string(1, item.ch));
                break;
            case WkItem::Kind::kMerge:
                StartSign(item);
                return;
            case WkItem::Kind::kKeyDown:
                if (item.value == 0) break;
                phase_ = Phase::kKeyDown;
                Key(true);
                cycle_.Restart(int64_t{item.value} * kSecondUs);
                return;
            case WkItem::Kind::kWait:
                if (item.value == 0) break;
                phase_ = Phase::kWaitCmd;
                cycle_.Restart(int64_t{item.value} * kSecondUs);
                return;
            case WkItem::Kind::kPtt:
                // PTT-on holds PTT past the end of the text, until PTT-off.
                holdPtt_ = item.value != 0 && raisedPtt_;
                break;
            case WkItem::Kind::kSpeed:
                if (item.value >= kWkMinWpm && item.value <= kWkMaxWpm) bufferedWpm_ = item.value;
                break;
            case WkItem::Kind::kCancelSpeed:
                bufferedWpm_ = 0;
                break;
            case WkItem::Kind::kHscw:
            case WkItem::Kind::kNop:
                break;
        }
    }
}

void WinKeyerIntake::StartSign(const WkItem& item) {
    marks_ = WkMarks(item.ch);
    signText_ = std::string(1, item.ch);
    if (item.kind == WkItem::Kind::kMerge) {
        // Two letters as one sign: only an element gap between them.
        marks_ += WkMarks(item.second);
        signText_ += item.second;
    }
    if (marks_.empty()) {
        Echo(signText_);
        Next();
        return;
    }
    times_ = Times();
    mark_ = 0;
    inMarkGap_ = false;
    phase_ = Phase::kMarks;
    Key(true);
    clock_.Restart(marks_[0] == '.' ? times_.dit : times_.dah);
}

void WinKeyerIntake::ElementTick() {
    if (phase_ != Phase::kMarks) {
        clock_.SetEnabled(false);
        return;
    }
    if (inMarkGap_) {
        inMarkGap_ = false;
        Key(true);
        clock_.Restart(marks_[mark_] == '.' ? times_.dit : times_.dah);
        return;
    }
    Key(false);
    if (++mark_ < marks_.size()) {
        inMarkGap_ = true;
        clock_.Restart(times_.elementGap);
        return;
    }
    // The sign's last mark ends now: it has been sent.
    clock_.SetEnabled(false);
    Echo(signText_);
    StartGuard(times_.charGap);
    phase_ = Phase::kSending;
    Next();
    Report();
}

void WinKeyerIntake::StartTune() {
    tunePending_ = false;
    phase_ = Phase::kTuning;
    Key(true);
    cycle_.Restart(int64_t{kWkMaxKeyDownSeconds} * kSecondUs);
}

void WinKeyerIntake::EndTune() {
    cycle_.SetEnabled(false);
    Key(false);
    StartGuard(Times().charGap);
    phase_ = Phase::kSending;
    Next();
}

void WinKeyerIntake::EndTimedStep() {
    switch (phase_) {
        case Phase::kKeyDown:  // a buffered key-down ends as a tune does
        case Phase::kTuning:
            EndTune();
            break;
        case Phase::kWaitCmd:
            cycle_.SetEnabled(false);
            phase_ = Phase::kSending;
            Next();
            break;
        default:
            break;
    }
}

void WinKeyerIntake::CycleTick() {
    switch (phase_) {
        case Phase::kWaiting:
            if (CycleIdle()) {
                cycle_.SetEnabled(false);
                phase_ = Phase::kIdle;
                Go();
            }
            break;
        case Phase::kLead:
            LeadOver();
            break;
        case Phase::kKeyDown:
        case Phase::kWaitCmd:
        case Phase::kTuning:
            EndTimedStep();
            break;
        case Phase::kTail:
            EndCycle();
            break;
        default:
            cycle_.SetEnabled(false);
            break;
    }
    Report();
}

void WinKeyerIntake::GuardTick() {
    guard_.SetEnabled(false);
    if (guardMore_ > 0) {
        // Spaces came while it ran: their time follows its end.
        guard_.Restart(guardMore_);
        guardMore_ = 0;
        return;
    }
    guardServed_ = true;
    if (!gapEcho_.empty()) {
        Echo(gapEcho_);
        gapEcho_.clear();
    }
    if (phase_ == Phase::kGap) {
        phase_ = Phase::kSending;
        Next();
    }
    Report();
}

void WinKeyerIntake::PaceTick() {
    pace_.SetEnabled(false);
    if (phase_ != Phase::kGap) return;
    phase_ = Phase::kSending;
    Next();
    Report();
}

int64_t WinKeyerIntake::PaceWait(const WkItem& item) const {
    if (paceShiftUs_ <= 0 || Os().timers == nullptr) return 0;
    // The host's pacing shifted by the lead: a sign keys no sooner than the
    // lead after it came, as the first of the cycle did. A sign that came
    // behind others (a whole message, or the keyer slower than the host)
    // is later anyway and waits for nothing here.
    const int64_t wait = item.arrivedUs + paceShiftUs_ - Os().timers->NowMicros();
    return wait > 0 ? wait : 0;
}

void WinKeyerIntake::StartGuard(int64_t us) {
    guardMore_ = 0;
    guardServed_ = us <= 0;
    if (us > 0)
        guard_.Restart(us);
    else
        guard_.SetEnabled(false);
}

void WinKeyerIntake::WidenGuard(int64_t us) {
    if (us <= 0) return;
    if (!guardServed_) {
        guardMore_ += us;
        return;
    }
    // The last sign is far enough behind: the space counts from now.
    guardServed_ = false;
    guard_.Restart(us);
}

void WinKeyerIntake::EndMessage() {
    clock_.SetEnabled(false);
    pace_.SetEnabled(false);
    // A buffered speed change lasts as long as the text it was sent with.
    bufferedWpm_ = 0;
    CycleMessageOver();
    if (holdPtt_) {
        phase_ = Phase::kHeld;
        return;
    }
    if (!raisedPtt_) {
        EndCycle();
        return;
    }
    phase_ = Phase::kTail;
    cycle_.Restart(TailMicros());
}

void WinKeyerIntake::Finish() {
    cycle_.SetEnabled(false);
    clock_.SetEnabled(false);
    phase_ = Phase::kIdle;
    raisedPtt_ = false;
    holdPtt_ = false;
}

void WinKeyerIntake::EndCycle() {
    const CycleShape shape = Shape();
    Finish();
    CycleTailOver(shape, *this);
}

void WinKeyerIntake::StopOwn() {
    buffer_.Clear();
    tunePending_ = false;
    paused_ = false;
    bufferedWpm_ = 0;
    switch (phase_) {
        case Phase::kIdle:
            break;
        case Phase::kWaiting:
            Finish();
            break;
        case Phase::kLead:
            // Nothing went out yet.
            Finish();
            CycleAbandon(true);
            break;
        case Phase::kTail:
            break;
        default:
            // The key goes up and the tail runs as after any message.
            if (keyDown_) Key(false);
            holdPtt_ = false;
            EndMessage();
            break;
    }
    Report();
}

void WinKeyerIntake::Stop() {
    clock_.SetEnabled(false);
    cycle_.SetEnabled(false);
    guard_.SetEnabled(false);
    pace_.SetEnabled(false);
    guardServed_ = true;
    guardMore_ = 0;
    gapEcho_.clear();
    buffer_.Clear();
    decoder_.Reset();
    phase_ = Phase::kIdle;
    raisedPtt_ = false;
    holdPtt_ = false;
    paused_ = false;
    tunePending_ = false;
    bufferedWpm_ = 0;
    marks_.clear();
}

void WinKeyerIntake::Aborted(PortMode mode, uint32_t base) {
    const bool keyAlone = KeyAlone();
    const bool keyDown = keyDown_;
    Stop();
    keyDown_ = false;  // the abort lifts it, or PTT off does
    if (keyAlone) CycleKeyAloneAborted(mode, base, keyDown);
    Report();
}

void WinKeyerIntake::Yield() {
    // The key goes up with the cycle's own write: PTT, if up, stays for the
    // command that follows.
    if (keyDown_) Key(false);
    Stop();
    Report();
}

void WinKeyerIntake::Key(bool down) {
    if (down == keyDown_) return;
    keyDown_ = down;
    CycleKey(raisedPtt_, down);
}

void WinKeyerIntake::Echo(const std::string& text) {
    if (open_ && params_.Echo()) Send(text);
}

void WinKeyerIntake::Send(const std::string& bytes) {
    if (lineOpen_ && Os().winkeyer != nullptr) Os().winkeyer->Send(bytes);
}

void WinKeyerIntake::Report() {
    if (!open_) return;
    const uint8_t status = Status();
    if (status == lastStatus_) return;
    lastStatus_ = status;
    Send(std::string(1, static_cast<char>(status)));
}

void WinKeyerIntake::Tell(const std::string& text) { TellOperator(text); }

}  // namespace zor
