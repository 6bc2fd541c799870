#include "core/network/NetworkIntake.h"

#include <string>
#include <utility>
#include <vector>

#include "core/form/Main.h"
#include "core/form/StatusDisplay.h"
#include "core/keyer/KeyerRecords.h"
#include "core/keyer/Lifecycle.h"
#include "core/keyer/OperatorNotice.h"
#include "core/network/Datagram.h"
#include "core/network/NetMorse.h"
#include "core/network/NetText.h"
#include "core/radio/Lines.h"
#include "core/transmit/Voice.h"
#include "core/text/Text.h"
#include "core/transmit/Sequencer.h"

namespace zor {

namespace {

// After the keyer's own three timers (scan 0, sequencer 1, CW clock 2).
constexpr int kClockPriority = 3;
constexpr int kCyclePriority = 4;
constexpr int kGuardPriority = 5;

// How often text queued behind a clipboard transmission looks whether it
// may go.
constexpr int64_t kWaitPollUs = 10'000;
constexpr int kMaxTuneSeconds = 10;
constexpr int32_t kMaxLeadMs = 1000;
const std::string kBreak = "break\r\n";

// A PTT command's hold: kSeqStart with no cycle to step it.
bool ClipboardHoldsPtt() { return KeyerState.SequenceState == kSeqStart && !FormMain->TimerSeqCtrl.Enabled(); }

// Tells on the first refusal and on every tenfold after, so a flood from
// a wrong address does not flood the message line.
bool WorthTelling(uint64_t count) {
    while (count % 10 == 0) count /= 10;
    return count == 1;
}

}  // namespace

NetworkIntake::NetworkIntake()
    : clock_(kClockPriority, [this] { ElementTick(); }),
      cycle_(kCyclePriority, [this] { CycleTick(); }),
      guard_(kGuardPriority, [this] { GuardTick(); }),
      wpm_(kNetStartWpm) {}

NetworkIntake::~NetworkIntake() {
    if (listening_ && Os().network != nullptr) Os().network->Close();
}

int32_t NetworkIntake::LeadMs() const { return lead_ >= 0 ? lead_ : KeyerSettings.TXDelayOn; }

void NetworkIntake::Listen() {
    Network* network = Os().network;
    if (network == nullptr) return;
    if (listening_) network->Close();
    listening_ = false;
    allow_ = PeerAllow(KeyerSettings.UdpAllow.empty() ? std::string(kLoopbackOnly) : KeyerSettings.UdpAllow);
    for (const std::string& entry : allow_.Rejected())
        Tell("UdpAllow: " + entry + " is no address, network or prefix; left out");
    if (KeyerSettings.UdpPort == 0) return;
    const std::string& address = KeyerSettings.UdpAddress;
    const auto parsed = ParseIpv4(address);
    if (!parsed) {
        Tell("UdpAddress=" + address + ": not an IPv4 address; no network keying");
        return;
    }
    const auto port = static_cast<uint16_t>(KeyerSettings.UdpPort);
    const std::string failure =
        network->Listen(address, port, [this](const std::string& bytes, const NetPeer& from) { Receive(bytes, from); });
    if (!failure.empty()) {
        Tell(failure + "; no network keying");
        return;
    }
    listening_ = true;
    if (!IsLoopback(*parsed))
        Tell("UDP " + address + ":" + std::to_string(port) + " is open to other computers; senders allowed: " +
             (KeyerSettings.UdpAllow.empty() ? std::string(kLoopbackOnly) : KeyerSettings.UdpAllow));
}

void NetworkIntake::Receive(const std::string& bytes, const NetPeer& from) {
    if (FormMain == nullptr || FormMain->Exited()) return;
    if (!allow_.Allows(from.address)) {
        ++refused_;
        if (WorthTelling(refused_))
            Tell("UDP: datagram from " + from.address + " dropped, not in UdpAllow (" + std::to_string(refused_) +
                 " so far)");
        return;
    }
    const NetRequest request = ParseDatagram(bytes);
    if (request.kind == NetRequest::Kind::kText)
        Text(request.argument, from);
    else if (request.kind == NetRequest::Kind::kEscape)
        Escape(request.code, request.argument, from);
}

void NetworkIntake::Escape(char code, const std::string& argument, const NetPeer& from) {
    long value = 0;
    const bool number = ParseWholeNumber(argument, value);
    switch (code) {
        case '0':  // reset
            AbortTransmission();
            wpm_ = kNetStartWpm;
            lead_ = -1;
            break;
        case '2':  // speed of text queued from now on
            if (number && value >= kNetMinWpm && value <= kNetMaxWpm) wpm_ = static_cast<int>(value);
            break;
        case '4':  // abort
            AbortTransmission();
            break;
        case '5': {  // exit, as the exit command; only from this computer
            const auto address = ParseIpv4(from.address);
            if (address && IsLoopback(*address))
                FormMain->ButtonExitClick();
            else
                Tell("UDP: exit request from " + from.address + " ignored; only this computer may end the keyer");
            break;
        }
        case 'a':  // PTT on or off while nothing is sent
            if (!number) break;
            if (value != 0) {
                if (phase_ != Phase::kIdle || KeyerState.SequenceState != kSeqIdle) break;
                HoldPtt();
                phase_ = Phase::kHeld;
                raisedPtt_ = true;
                // The lead counts from PTT on: text that comes sooner waits for the rest.
                if (LeadMs() > 0) cycle_.Restart(int64_t{LeadMs()} * 1000);
            } else if (phase_ == Phase::kHeld || (phase_ == Phase::kIdle && ClipboardHoldsPtt())) {
                cycle_.SetEnabled(false);
                phase_ = Phase::kIdle;
                SetPtt(KeyerSettings.InterfaceMode, 0, KeyerState.PortBase);
                KeyerState.SequenceState = kSeqIdle;
                SetStatusDisplay(kStatusReceive);
            } else if (phase_ == Phase::kIdle && KeyerState.SequenceState == kSeqIdle) {
                // As the Clear button: the line is written all the same.
                SetPtt(KeyerSettings.InterfaceMode, 0, KeyerState.PortBase);
            }
            break;
        case 'c': {  // tune: key down for that many seconds; 0 ends one early
            if (!number || value < 0 || value > kMaxTuneSeconds) break;
            if (value == 0) {
                if (phase_ == Phase::kTuning) CycleTick();
                break;
            }
            NetItem tune;
            tune.kind = NetItem::Kind::kTune;
            tune.tuneMicros = value * 1'000'000;
            if (phase_ == Phase::kTuning) {
                cycle_.Restart(tune.tuneMicros);
                break;
            }
            const bool idle = phase_ == Phase::kIdle && KeyerState.SequenceState == kSeqIdle;
            const bool held = phase_ == Phase::kHeld || (phase_ == Phase::kIdle && ClipboardHoldsPtt());
            if (!idle && !held && phase_ == Phase::kIdle) break;  // a clipboard transmission is under way
            // A tune takes the place of what was still to go out.
            for (const NetItem& owed : queue_.Clear()) Reply(owed.to, kBreak);
            queue_.Push(tune);
            if (idle) {
                BeginCycle();
            } else if (held) {
                TakeOverHeld(phase_ != Phase::kHeld || !cycle_.Enabled());
            } else if (phase_ == Phase::kSending) {
                clock_.SetEnabled(false);
                StartNextItem();
            } else if (phase_ == Phase::kTail || phase_ == Phase::kGap) {
                cycle_.SetEnabled(false);
                SetLamp(6, clWhite);
                KeyerState.SequenceState = kSeqMessage;
                phase_ = Phase::kSending;
                StartNextItem();
            }
            break;
        }
        case 'd':  // the lead for network text
            if (number && value >= 0 && value <= kMaxLeadMs) lead_ = static_cast<int32_t>(value);
            break;
        case 'h':  // reply once the next text has gone out
            armed_ = true;
            armedReply_ = NetItem{};
            armedReply_.kind = NetItem::Kind::kReply;
            armedReply_.reply = "h" + argument + "\r\n";
            armedReply_.to = from;
            break;
        default:
            // Tone, word mode, weighting, sound system, volume, band pins:
            // nothing here to set. A device (ESC 8) is never opened.
            break;
    }
}

void NetworkIntake::Text(const std::string& text, const NetPeer& from) {
    int wpm = wpm_;
    NetText parsed = ParseNetText(text, wpm);
    if (!queue_.Fits(parsed.characters.size())) {
        Tell("UDP: text dropped, no room in the queue (" + std::to_string(NetQueue::kCapacity) + " characters at most)");
        return;
    }
    wpm_ = wpm;
    std::vector<NetItem> replies;
    if (armed_) {
        armed_ = false;
        replies.push_back(std::move(armedReply_));
    }
    if (parsed.echo) {
        NetItem echo;
        echo.kind = NetItem::Kind::kReply;
        echo.reply = parsed.echoText + "\r\n";
        echo.to = from;
        replies.push_back(std::move(echo));
    }

    const bool idle = phase_ == Phase::kIdle && KeyerState.SequenceState == kSeqIdle;
    const bool held = phase_ == Phase::kHeld || (phase_ == Phase::kIdle && ClipboardHoldsPtt());
    bool keyed = false;
    for (const NetItem& c : parsed.characters) keyed = keyed || c.ch != ' ';
    // Nothing to key does not start a transmission (nor cut a tail), and
    // what it asked to be told of is told at once.
    const bool starts = phase_ == Phase::kIdle || phase_ == Phase::kHeld;
    if ((starts && !keyed && queue_.Empty()) || (phase_ == Phase::kTail && parsed.characters.empty())) {
        for (const NetItem& r : replies) Reply(r.to, r.reply);
        return;
    }
    for (NetItem& c : parsed.characters) queue_.Push(std::move(c));
    for (NetItem& r : replies) queue_.Push(std::move(r));

    if (idle) {
        BeginCycle();
    } else if (held) {
        TakeOverHeld(phase_ != Phase::kHeld || !cycle_.Enabled());
    } else if (phase_ == Phase::kIdle) {
        // A clipboard transmission is under way: this goes out after it.
        phase_ = Phase::kWaiting;
        cycle_.Restart(kWaitPollUs);
    } else if (phase_ == Phase::kTail) {
        // The tail is cut and sending goes on with PTT up.
        cycle_.SetEnabled(false);
        SetLamp(6, clWhite);
        KeyerState.SequenceState = kSeqMessage;
        StartMessage();
    }
}

void NetworkIntake::BeginCycle() {
    KeyerState.DetailTickCount = 0;
    SetLamp(1, clRed);
    KeyerState.SequenceState = kSeqOnDelay;
    FormMain->LabelStatus.SetColor(clRed);
    SetStatusDisplay(kStatusCw);
    const int32_t lead = LeadMs();
    FormMain->Label_PTTOn.SetCaption(MsCaption(lead));
    raisedPtt_ = lead > 0;
    if (raisedPtt_) {
        SetPtt(KeyerSettings.InterfaceMode, 1, KeyerState.PortBase);
        SetLamp(2, clRed);
        phase_ = Phase::kLead;
        cycle_.Restart(int64_t{lead} * 1000);
        return;
    }
    // Lead 0: the key alone, PTT never switched on.
    SetLamp(3, clRed);
    KeyerState.SequenceState = kSeqMessage;
    SetLamp(4, clRed);
    StartMessage();
    SetLamp(5, clRed);
}

void NetworkIntake::TakeOverHeld(bool settled) {
    SetLamp(1, clRed);
    SetLamp(2, clRed);
    KeyerState.SequenceState = kSeqOnDelay;
    FormMain->LabelStatus.SetColor(clRed);
    SetStatusDisplay(kStatusCw);
    FormMain->Label_PTTOn.SetCaption(MsCaption(LeadMs()));
    raisedPtt_ = true;
    phase_ = Phase::kLead;
    // Held by ESC a1 less than a lead ago: cycle_ still counts the rest.
    if (!settled) return;
    cycle_.SetEnabled(false);
    CycleTick();
}

void NetworkIntake::StartMessage() {
    if (!guardServed_) {
        phase_ = Phase::kGap;
        return;
    }
    phase_ = Phase::kSending;
    StartNextItem();
}

void NetworkIntake::StartNextItem() {
    while (!queue_.Empty() && queue_.Front().kind == NetItem::Kind::kReply) {
        const NetItem reply = queue_.Pop();
        Reply(reply.to, reply.reply);
    }
    if (queue_.Empty()) {
        EndMessage();
        return;
    }
    const NetItem item = queue_.Pop();
    if (item.kind == NetItem::Kind::kTune) {
        clock_.SetEnabled(false);
        phase_ = Phase::kTuning;
        Key(true);
        cycle_.Restart(item.tuneMicros);
        return;
    }
    phase_ = Phase::kSending;
    // A space is the rest of a word gap: four units, with none after them.
    units_ = item.ch == ' ' ? std::string(kWordSpaceUnits, ' ') : NetPattern(item.ch);
    charGap_ = (item.ch == ' ' ? 0 : kCharacterGapUnits) + (item.extraGap ? kExtraGapUnits : 0);
    charWpm_ = item.wpm;
    next_ = 0;
    inGap_ = false;
    gapLeft_ = 0;
    const int64_t unit = UnitMicros(charWpm_);
    // The first unit starts now; a new speed restarts the count from here.
    if (clock_.Enabled())
        clock_.SetInterval(unit);
    else
        clock_.Restart(unit);
    ElementTick();
}

void NetworkIntake::ElementTick() {
    if (next_ < units_.size()) {
        Key(units_[next_++] == 'X');
        return;
    }
    if (!inGap_) {
        // The character's last element ends now.
        Key(false);
        inGap_ = true;
        gapLeft_ = charGap_;
        SendDueReplies();
        if (EndIfNothingToKey()) return;
    }
    if (gapLeft_ > 0) {
        --gapLeft_;
        return;
    }
    StartNextItem();
}

void NetworkIntake::AfterTune() {
    Key(false);
    units_.clear();
    next_ = 0;
    inGap_ = true;
    charGap_ = kCharacterGapUnits;
    charWpm_ = wpm_;
    SendDueReplies();
    if (EndIfNothingToKey()) return;
    // The clock carries the gap; this moment is its first unit.
    gapLeft_ = charGap_ - 1;
    phase_ = Phase::kSending;
    clock_.Restart(UnitMicros(charWpm_));
}

bool NetworkIntake::EndIfNothingToKey() {
    if (queue_.HasKeyed()) return false;
    // Spaces still queued would only hold PTT up with the key up: the
    // message ends here, and they only widen the gap later text keeps.
    while (!queue_.Empty()) {
        const NetItem item = queue_.Pop();
        if (item.kind == NetItem::Kind::kReply)
            Reply(item.to, item.reply);
        else
            charGap_ += kWordSpaceUnits + (item.extraGap ? kExtraGapUnits : 0);
    }
    EndMessage();
    return true;
}

void NetworkIntake::EndMessage() {
    clock_.SetEnabled(false);
    // No character may follow before its gap, however soon it comes.
    const int64_t gap = int64_t{charGap_} * UnitMicros(charWpm_ > 0 ? charWpm_ : wpm_);
    guardServed_ = gap <= 0;
    if (gap > 0)
        guard_.Restart(gap);
    else
        guard_.SetEnabled(false);
    SetLamp(6, clRed);
    KeyerState.SequenceState = kSeqOffDelay;
    if (!raisedPtt_) {
        // Key alone: nothing to hold. The write puts the lines at rest (in
        // serial mode every key write carries RTS).
        SetPtt(KeyerSettings.InterfaceMode, 0, KeyerState.PortBase);
        SetLamp(7, clRed);
        EndCycle();
        return;
    }
    phase_ = Phase::kTail;
    cycle_.Restart(int64_t{KeyerSettings.TXDelayOff} * 1000);
}

void NetworkIntake::EndCycle() {
    cycle_.SetEnabled(false);
    clock_.SetEnabled(false);
    phase_ = Phase::kIdle;
    raisedPtt_ = false;
    FormMain->Label_PTTOn.SetCaption("-");
    FormMain->Label_Duration.SetCaption("-");
    FormMain->Label_PTTOff.SetCaption("-");
    SetStatusDisplay(kStatusReceive);
    KeyerState.SequenceState = kSeqIdle;
    SetAllLamps(clWhite);
}

void NetworkIntake::CycleTick() {
    switch (phase_) {
        case Phase::kHeld:
            cycle_.SetEnabled(false);  // the lead since PTT on is over
            break;
        case Phase::kLead:
            cycle_.SetEnabled(false);
            SetLamp(3, clRed);
            KeyerState.SequenceState = kSeqMessage;
            SetLamp(4, clRed);
            StartMessage();
            SetLamp(5, clRed);
            break;
        case Phase::kTuning:
            cycle_.SetEnabled(false);
            AfterTune();
            break;
        case Phase::kTail:
            SetPtt(KeyerSettings.InterfaceMode, 0, KeyerState.PortBase);
            SetLamp(7, clRed);
            EndCycle();
            break;
        case Phase::kWaiting:
            if (KeyerState.SequenceState == kSeqIdle || ClipboardHoldsPtt()) {
                cycle_.SetEnabled(false);
                const bool held = KeyerState.SequenceState == kSeqStart;
                phase_ = Phase::kIdle;
                if (!queue_.HasKeyed()) {
                    for (const NetItem& r : queue_.Clear()) Reply(r.to, r.reply);
                } else if (held) {
                    TakeOverHeld(true);
                } else {
                    BeginCycle();
                }
            }
            break;
        default:
            cycle_.SetEnabled(false);
            break;
    }
}

void NetworkIntake::GuardTick() {
    guard_.SetEnabled(false);
    guardServed_ = true;
    if (phase_ == Phase::kGap) {
        phase_ = Phase::kSending;
        StartNextItem();
    }
}

void NetworkIntake::SendDueReplies() {
    while (!queue_.Empty() && queue_.Front().kind == NetItem::Kind::kReply) {
        const NetItem reply = queue_.Pop();
        Reply(reply.to, reply.reply);
    }
}

void NetworkIntake::Stop() {
    clock_.SetEnabled(false);
    cycle_.SetEnabled(false);
    guard_.SetEnabled(false);
    guardServed_ = true;
    for (const NetItem& owed : queue_.Clear()) Reply(owed.to, kBreak);
    if (armed_) {
        armed_ = false;
        Reply(armedReply_.to, kBreak);
    }
    units_.clear();
    next_ = 0;
    inGap_ = false;
    phase_ = Phase::kIdle;
    raisedPtt_ = false;
}

void NetworkIntake::Aborted() {
    Stop();
    keyDown_ = false;  // the abort lifts it, or PTT off does
}

void NetworkIntake::Yield() {
    const bool keyDown = keyDown_;
    Stop();
    if (keyDown) Key(false);
}

void NetworkIntake::Key(bool down) {
    if (down == keyDown_) return;
    keyDown_ = down;
    SetKey(KeyerSettings.InterfaceMode, down ? 1 : 0, KeyerState.PortBase);
}

void NetworkIntake::Reply(const NetPeer& to, const std::string& bytes) {
    if (Os().network != nullptr && listening_) Os().network->Send(to, bytes);
}

void NetworkIntake::Tell(const std::string& text) { TellOperator(text); }

}  // namespace zor
