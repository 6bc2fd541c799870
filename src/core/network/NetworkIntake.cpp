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
#include "core/transmit/Sequencer.h"
#include "core/transmit/TransmitCycle.h"
#include "core/winkey/WkTiming.h"

namespace zor {

namespace {

// After the keyer's own three timers (scan 0, sequencer 1, CW clock 2).
constexpr int kClockPriority = 3;
constexpr int kCyclePriority = 4;
constexpr int kGuardPriority = 5;
constexpr int kReleasePriority = 6;

// How often text queued behind a clipboard transmission looks whether it
// may go.
constexpr int64_t kWaitPollUs = 10'000;
constexpr int kMaxTuneSeconds = 10;
constexpr int32_t kMaxLeadMs = 1000;
const std::string kBreak = "break\r\n";

// Tells on the first refusal and on every tenfold after, so a flood from
// a wrong address does not flood the message line.
bool WorthTelling(uint64_t count) {
    while (count % 10 == 0) count /= 10;
    return count == 1;
}

}  // namespace

NetworkIntake::NetworkIntake()
    : clock_(kClockPriority, 0, [this] { ElementTick(); }, true),
      cycle_(kCyclePriority, 0, [this] { CycleTick(); }, true),
      guard_(kGuardPriority, 0, [this] { GuardTick(); }, true),
      release_(kReleasePriority, 0, [this] { ReleaseTick(); }, true),
      wpm_(kNetStartWpm) {}

NetworkIntake::~NetworkIntake() {
    if (listening_ && Os().network != nullptr) Os().network->Close();
}

int32_t NetworkIntake::LeadMs() const { return lead_ >= 0 ? lead_ : KeyerSettings.UdpLead; }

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
    const std::string where = "UDP " + address + ":" + std::to_string(port);
    const bool loopback = IsLoopback(*parsed);
    const std::string failure = network->Listen(
        address, port, [this](const std::string& bytes, const NetPeer& from) { Receive(bytes, from); },
        [this, where, loopback](const std::string& still) {
            // Told once when it is up, and again only for a new reason.
            if (!still.empty()) {
                Tell(still + "; trying again every second");
                return;
            }
            Tell(where + ": listening");
            if (!loopback) TellOpen(where);
        });
    // Until Close: a port that failed is tried again.
    listening_ = true;
    if (!failure.empty()) {
        Tell(failure + "; trying again every second");
        return;
    }
    if (!loopback) TellOpen(where);
}

void NetworkIntake::TellOpen(const std::string& where) {
    Tell(where + " is open to other computers; senders allowed: " +
         (KeyerSettings.UdpAllow.empty() ? std::string(kLoopbackOnly) : KeyerSettings.UdpAllow));
}

void NetworkIntake::Receive(const std::string& bytes, const NetPeer& from) {
    if (FormMain == nullptr || FormMain->Exited()) return;
    if (!allow_.Allows(from.address)) {
        ++refused_;
        if (WorthTelling(refused_))
            Tell("UDP: datagram from " + Ipv4Text(from.address) + " dropped, not in UdpAllow (" +
                 std::to_string(refused_) + " so far)");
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
        case '0':  // reset: the queue is cleared and answered, then the abort
            AnswerOwed();
            AbortTransmission();
            wpm_ = kNetStartWpm;
            weighting_ = 0;
            lead_ = -1;
            break;
        case '2':  // speed of text queued from now on
            if (number && value >= kNetMinWpm && value <= kNetMaxWpm) wpm_ = static_cast<int>(value);
            break;
        case '4':  // abort: the queue is cleared and answered, then the abort
            AnswerOwed();
            AbortTransmission();
            break;
        case '7':  // weighting of text queued from now on
            if (number && value >= kNetMinWeighting && value <= kNetMaxWeighting)
                weighting_ = static_cast<int>(value);
            break;
        case '5': {  // exit, as the exit command; only from this computer
            if (IsLoopback(from.address))
                FormMain->ButtonExitClick();
            else
                Tell("UDP: exit request from " + Ipv4Text(from.address) +
                     " ignored; only this computer may end the keyer");
            break;
        }
        case 'a':  // PTT on or off while nothing is sent
            if (!number) break;
            if (value != 0) {
                if (phase_ != Phase::kIdle || KeyerState.SequenceState != kSeqIdle) break;
                HoldPtt();
                PttHeld();
            } else if (phase_ == Phase::kHeld) {
                cycle_.SetEnabled(false);
                phase_ = Phase::kIdle;
                held_ = false;
                raisedPtt_ = false;
                CycleHoldOver();
            } else if (held_) {
                // Text of the hold is going out: PTT drops after its tail.
                held_ = false;
            } else if (phase_ == Phase::kIdle && CycleIdle()) {
                // As the Clear button: the line is written all the same.
                CycleDropPtt(CurrentMode(), KeyerState.PortBase);
            }
            break;
        case 'c': {  // tune: key down for that many seconds; 0 ends one
            if (!number || value < 0 || value > kMaxTuneSeconds) break;
            if (value == 0) {
                EndTunes();
                break;
            }
            if (!queue_.RoomForMore()) {
                Dropped("tune");
                break;
            }
            NetItem tune;
            tune.kind = NetItem::Kind::kTune;
            tune.tuneMicros = value * 1'000'000;
            queue_.Push(tune);
            Go();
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
            // Tone, word mode, sound system, volume, band pins:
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
    std::vector<NetItem> replies;
    if (armed_) replies.push_back(armedReply_);
    if (parsed.echo) {
        NetItem echo;
        echo.kind = NetItem::Kind::kReply;
        echo.reply = parsed.echoText + "\r\n";
        echo.to = from;
        replies.push_back(std::move(echo));
    }
    int spaceUnits = 0;
    bool keyed = false;
    for (const NetItem& c : parsed.characters) {
        keyed = keyed || c.ch != ' ';
        spaceUnits += kWordSpaceUnits + (c.extraGap ? kExtraGapUnits : 0);
    }
    // Nothing to key starts no transmission and holds no tail: what it
    // asked to be told of is told at once, and its spaces only widen the
    // gap before later text.
    if (!keyed && (phase_ == Phase::kIdle || phase_ == Phase::kHeld || phase_ == Phase::kTail)) {
        wpm_ = wpm;
        armed_ = false;
        for (const NetItem& r : replies) Reply(r.to, r.reply);
        WidenGuard(spaceUnits, wpm);
        return;
    }
    if (!replies.empty() && !queue_.RoomForMore()) {
        Dropped("text with a reply");
        return;
    }
    wpm_ = wpm;
    armed_ = false;
    for (NetItem& c : parsed.characters) {
        c.weighting = weighting_;
        queue_.Push(std::move(c));
    }
    for (NetItem& r : replies) queue_.Push(std::move(r));
    Go();
}

void NetworkIntake::Go() {
    switch (phase_) {
        case Phase::kIdle:
            if (CycleIdle()) {
                BeginCycle();
            } else {
                // A clipboard transmission is under way: this goes out after it.
                phase_ = Phase::kWaiting;
                cycle_.Restart(kWaitPollUs);
            }
            break;
        case Phase::kHeld:
            TakeOverHeld();
            break;
        case Phase::kTail:
            // The tail is cut and sending goes on with PTT up.
            cycle_.SetEnabled(false);
            CycleTailCut();
            StartMessage();
            break;
        default:
            // The lead, the message, a tune, the gap or the wait: it goes
            // out behind what is queued.
            break;
    }
}

CycleShape NetworkIntake::Shape() const {
    CycleShape shape;
    shape.status = kStatusCw;
    shape.leadMs = LeadMs();
    shape.tailMs = KeyerSettings.TXDelayOff;
    shape.raisesPtt = raisedPtt_;
    return shape;
}

void NetworkIntake::BeginCycle() {
    const int32_t lead = LeadMs();
    raisedPtt_ = lead > 0;
    CycleBegin(Shape());
    if (raisedPtt_) {
        phase_ = Phase::kLead;
        cycle_.Restart(int64_t{lead} * 1000);
        return;
    }
    // Lead 0: the key alone, PTT never switched on.
    LeadOver();
}

void NetworkIntake::PttHeld() {
    phase_ = Phase::kHeld;
    held_ = true;
    raisedPtt_ = true;
    // The lead counts from PTT on: text that comes sooner waits for the rest.
    const int32_t lead = LeadMs();
    if (lead > 0)
        cycle_.Restart(int64_t{lead} * 1000);
    else
        cycle_.SetEnabled(false);
}

void NetworkIntake::TakeOverHeld() {
    // The cycle's own order, PTT being on already.
    CycleBegin(Shape(), true);
    phase_ = Phase::kLead;
    // cycle_ still counts the lead since PTT on, or it is over.
    if (!cycle_.Enabled()) LeadOver();
}

void NetworkIntake::LeadOver() {
    cycle_.SetEnabled(false);
    CycleLeadOver(Shape(), *this);
}

void NetworkIntake::ReturnToHold() {
    clock_.SetEnabled(false);
    phase_ = Phase::kHeld;
    CycleBackToHold();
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
    SendDueReplies();
    if (EndIfNothingToKey()) return;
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
    shift_ = WeightShiftMicros(unit, NetWeight(item.weighting));
    // The first unit starts now; a new speed restarts the count from here.
    if (clock_.Enabled())
        clock_.SetIntervalMicros(unit);
    else
        clock_.Restart(unit);
    ElementTick();
}

void NetworkIntake::ElementTick() {
    if (next_ < units_.size()) {
        if (units_[next_++] != 'X') {
            LiftKey();
            return;
        }
        Key(true);
        // A light mark's key goes up inside its last unit.
        if (shift_ < 0 && (next_ == units_.size() || units_[next_] != 'X'))
            release_.Restart(UnitMicros(charWpm_) + shift_);
        return;
    }
    if (!inGap_) {
        // The character's last element ends now: its gap counts from here.
        inGap_ = true;
        gapLeft_ = charGap_;
        if (LiftKey()) {
            endPending_ = true;
        } else if (AfterCharacter()) {
            return;
        }
    }
    if (gapLeft_ > 0) {
        --gapLeft_;
        return;
    }
    StartNextItem();
}

bool NetworkIntake::LiftKey() {
    if (!keyDown_) return false;
    if (shift_ > 0) {
        release_.Restart(shift_);
        return true;
    }
    Key(false);
    return false;
}

void NetworkIntake::ReleaseTick() {
    release_.SetEnabled(false);
    Key(false);
    if (!endPending_) return;
    endPending_ = false;
    lateUs_ = shift_;
    AfterCharacter();
    lateUs_ = 0;
}

bool NetworkIntake::AfterCharacter() {
    SendDueReplies();
    return EndIfNothingToKey();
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
    // A heavy last mark ended it late: the gap still counts from the grid.
    const int64_t gap = int64_t{charGap_} * UnitMicros(charWpm_ > 0 ? charWpm_ : wpm_) - lateUs_;
    guardServed_ = gap <= 0;
    guardMore_ = 0;
    if (gap > 0)
        guard_.Restart(gap);
    else
        guard_.SetEnabled(false);
    CycleMessageOver();
    if (held_) {
        // PTT stays up: the hold goes on until its end is asked for.
        ReturnToHold();
        return;
    }
    if (!raisedPtt_) {
        // The key alone: the lines are at rest with the key up.
        EndCycle();
        return;
    }
    phase_ = Phase::kTail;
    cycle_.Restart(int64_t{Shape().tailMs} * 1000);
}

void NetworkIntake::Finish() {
    cycle_.SetEnabled(false);
    clock_.SetEnabled(false);
    phase_ = Phase::kIdle;
    raisedPtt_ = false;
    held_ = false;
}

void NetworkIntake::EndCycle() {
    const CycleShape shape = Shape();
    Finish();
    CycleTailOver(shape, *this);
}

void NetworkIntake::EndTunes() {
    const bool removed = queue_.RemoveTunes();
    if (phase_ == Phase::kTuning) {
        cycle_.SetEnabled(false);
        AfterTune();
        return;
    }
    if (!removed || queue_.HasKeyed()) return;
    // The tune was all there was to key.
    switch (phase_) {
        case Phase::kLead:
            // Nothing went out: the cycle ends at once.
            for (const NetItem& r : queue_.Clear()) Reply(r.to, r.reply);
            if (held_) {
                ReturnToHold();
                return;
            }
            Finish();
            CycleAbandon(true);
            break;
        case Phase::kWaiting:
            cycle_.SetEnabled(false);
            phase_ = Phase::kIdle;
            for (const NetItem& r : queue_.Clear()) Reply(r.to, r.reply);
            break;
        case Phase::kGap:
            // It had cut a tail: the message ends again.
            EndIfNothingToKey();
            break;
        default:
            // The character under way ends the message as ever.
            break;
    }
}

void NetworkIntake::CycleTick() {
    switch (phase_) {
        case Phase::kHeld:
            cycle_.SetEnabled(false);  // the lead since PTT on is over
            break;
        case Phase::kLead:
            LeadOver();
            break;
        case Phase::kTuning:
            cycle_.SetEnabled(false);
            AfterTune();
            break;
        case Phase::kTail:
            EndCycle();
            break;
        case Phase::kWaiting:
            if (CycleIdle()) {
                cycle_.SetEnabled(false);
                phase_ = Phase::kIdle;
                if (queue_.HasKeyed()) {
                    BeginCycle();
                } else {
                    for (const NetItem& r : queue_.Clear()) Reply(r.to, r.reply);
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
    if (guardMore_ > 0) {
        // Spaces came while it ran: their units follow its end.
        guard_.Restart(guardMore_);
        guardMore_ = 0;
        return;
    }
    guardServed_ = true;
    if (phase_ == Phase::kGap) {
        phase_ = Phase::kSending;
        StartNextItem();
    }
}

void NetworkIntake::WidenGuard(int units, int wpm) {
    if (units <= 0) return;
    const int64_t more = int64_t{units} * UnitMicros(wpm);
    if (!guardServed_) {
        guardMore_ += more;
        return;
    }
    // The last element is far enough behind; a space then counts from now,
    // within a transmission that goes on (a tail or a hold).
    if (phase_ == Phase::kIdle) return;
    guardServed_ = false;
    guard_.Restart(more);
}

void NetworkIntake::SendDueReplies() {
    for (const NetItem& reply : queue_.TakeDueReplies()) Reply(reply.to, reply.reply);
}

void NetworkIntake::AnswerOwed() {
    for (const NetItem& owed : queue_.Clear()) Reply(owed.to, kBreak);
    if (armed_) {
        armed_ = false;
        Reply(armedReply_.to, kBreak);
    }
}

void NetworkIntake::Stop() {
    clock_.SetEnabled(false);
    cycle_.SetEnabled(false);
    guard_.SetEnabled(false);
    release_.SetEnabled(false);
    endPending_ = false;
    guardServed_ = true;
    guardMore_ = 0;
    AnswerOwed();
    units_.clear();
    next_ = 0;
    inGap_ = false;
    phase_ = Phase::kIdle;
    raisedPtt_ = false;
    held_ = false;
}

void NetworkIntake::Aborted(PortMode mode, uint32_t base) {
    const bool keyAlone = KeyAlone();
    const bool keyDown = keyDown_;
    Stop();
    keyDown_ = false;  // the abort lifts it, or PTT off does
    if (keyAlone) CycleKeyAloneAborted(mode, base, keyDown);
}

void NetworkIntake::Yield() {
    // The key goes up with the cycle's own write: PTT, if up, stays for the
    // command that follows.
    if (keyDown_) Key(false);
    Stop();
}

void NetworkIntake::Key(bool down) {
    if (down == keyDown_) return;
    keyDown_ = down;
    CycleKey(raisedPtt_, down);
}

void NetworkIntake::Reply(const NetPeer& to, const std::string& bytes) {
    if (Os().network != nullptr && listening_) Os().network->Send(to, bytes);
}

void NetworkIntake::Dropped(const std::string& what) {
    ++crowded_;
    if (WorthTelling(crowded_))
        Tell("UDP: " + what + " dropped, " + std::to_string(NetQueue::kCapacity) + " tunes and replies waiting (" +
             std::to_string(crowded_) + " so far)");
}

void NetworkIntake::Tell(const std::string& text) { TellOperator(text); }

}  // namespace zor
