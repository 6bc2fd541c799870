// The network intake: cwdaemon's UDP protocol, the way Linux loggers (TLF,
// CQRLOG, QLog, so2sdr) drive a keyer, beside the clipboard and on the same
// keyer state.
//
// Text is queued (type-ahead) and sent with PARIS timing at the network
// speed. A network transmission is a transmit cycle as a CW command's is:
// PTT on, the lead (ESC d's value; UdpLead until one came), the message,
// the tail (TXDelayOff), PTT off, with the same status display and lamps.
// Text and tunes wait for what runs: what comes during the lead, the
// message or a tune is appended; what comes during the tail cuts it and
// goes out with PTT still up. A lead of 0 keys the key line alone: RTS
// never rises and there is no tail. Between two characters there are
// always their three units of gap, however late the second one came. In a
// PTT hold (ESC a1 or the PTT command) text goes out after the lead since
// PTT on, and PTT stays up after it until the hold ends.
//
// A clipboard CW, voice or PTT command takes the transmitter over and every
// abort ends network sending: the queue is emptied and a reply still owed
// is answered "break". No request opens a device or a file.
#pragma once

#include <cstdint>
#include <string>

#include "core/keyer/Timer.h"
#include "core/network/NetQueue.h"
#include "core/network/PeerAllow.h"
#include "core/radio/Lines.h"
#include "core/transmit/TransmitCycle.h"
#include "platform/Platform.h"

namespace zor {

class NetworkIntake : private MessageSource {
public:
    // Needs the platform's timers; the socket is opened by Listen.
    NetworkIntake();
    ~NetworkIntake();
    NetworkIntake(const NetworkIntake&) = delete;
    NetworkIntake& operator=(const NetworkIntake&) = delete;

    // Start-up, once the settings are read: listens on UdpAddress:UdpPort
    // (UdpPort 0: not at all). A port that cannot be had, or one open to
    // other computers, is told on the message line.
    void Listen();
    // One datagram, as the platform hands it on.
    void Receive(const std::string& bytes, const NetPeer& from);

    // AbortTransmission has begun on the lines of mode and base: the queue,
    // the lead, the tail and a tune end here; the abort itself lifts the key
    // and drops PTT, but for a key down alone (lead 0), lifted here.
    void Aborted(PortMode mode, uint32_t base);
    // A clipboard CW, voice or PTT command takes the transmitter: the same,
    // and a key the network left down goes up.
    void Yield();
    // PTT has just been switched on to be held (HoldPtt: ESC a1 or the
    // clipboard's PTT command): network text waits out the lead from now,
    // and PTT stays up after it.
    void PttHeld();

    // What tests look at.
    std::size_t QueuedCharacters() const { return queue_.Characters(); }
    uint64_t Refused() const { return refused_; }
    int Wpm() const { return wpm_; }
    // The lead network text gets now, in ms: ESC d's, else UdpLead.
    int32_t LeadMs() const;
    // Whether a cycle of lead 0 is under way: the key alone, no PTT.
    bool KeyAlone() const { return phase_ != Phase::kIdle && phase_ != Phase::kWaiting && !raisedPtt_; }
    // Whether a network cycle, a hold or text waiting is under way.
    bool Busy() const { return phase_ != Phase::kIdle; }

private:
    enum class Phase {
        kIdle,     // no network cycle (SequenceState is the clipboard's)
        kHeld,     // PTT held; cycle_ counts the lead since PTT on
        kWaiting,  // text waits for a clipboard transmission to end
        kLead,     // PTT on, waiting the lead
        kGap,      // waiting for the gap after the last character sent
        kSending,  // the element clock runs
        kTuning,   // key down for a tune
        kTail,     // message over, waiting TXDelayOff
    };

    void Escape(char code, const std::string& argument, const NetPeer& from);
    void Text(const std::string& text, const NetPeer& from);

    // Queued text or a tune goes out as the phase allows.
    void Go();
    // This cycle as the transmit cycle runs it: the lead, PTT or the key alone.
    CycleShape Shape() const;
    void BeginCycle();
    // PTT is held: the message begins once the lead since PTT on is over.
    void TakeOverHeld();
    void LeadOver();
    // The message of a hold is over: PTT stays up.
    void ReturnToHold();
    // The message source: queued text goes out.
    bool HasMessage() const override { return true; }
    void StartMessage() override;
    void StartNextItem();
    void ElementTick();
    void CycleTick();
    void GuardTick();
    // The tune is over: the key goes up, and what is queued follows after a
    // character's gap.
    void AfterTune();
    // With no character or tune left to key, the message ends (true).
    bool EndIfNothingToKey();
    void EndMessage();
    // The network's own part of a cycle's end: its timers and flags.
    void Finish();
    // The tail (or a key-alone message) is over: PTT down, the cycle ends.
    void EndCycle();
    // ESC c0: a tune under way ends, one queued is taken out.
    void EndTunes();
    // Spaces with nothing to key: the gap before later text grows.
    void WidenGuard(int units, int wpm);
    void SendDueReplies();
    // Empties the queue; owed replies are answered "break".
    void AnswerOwed();
    // Stops everything of the network path, answering what is owed.
    void Stop();

    void Key(bool down);
    void Reply(const NetPeer& to, const std::string& bytes);
    // A request that would queue past the bound of tunes and replies.
    void Dropped(const std::string& what);
    void Tell(const std::string& text);
    // That the port at `where` ("UDP 0.0.0.0:6789") takes other computers' datagrams.
    void TellOpen(const std::string& where);

    NetQueue queue_;
    PeerAllow allow_;
    Timer clock_;  // one tick per Morse unit
    Timer cycle_;  // lead, tail, tune, and waiting on a clipboard transmission
    Timer guard_;  // the gap after the last character: none goes out earlier
    Phase phase_ = Phase::kIdle;
    bool raisedPtt_ = false;  // PTT is up for this cycle: keyed with it
    bool held_ = false;       // a PTT hold to go back to after the message
    bool keyDown_ = false;
    bool guardServed_ = true;
    int64_t guardMore_ = 0;   // us the guard adds once it has run

    // The character being sent: its units, the next one, its gap after.
    std::string units_;
    std::size_t next_ = 0;
    bool inGap_ = false;
    int gapLeft_ = 0;
    int charGap_ = 0;
    int charWpm_ = 0;

    int wpm_;
    int32_t lead_ = -1;  // ms; -1: none set, TXDelayOn
    bool armed_ = false; // ESC h came: its reply goes behind the next text
    NetItem armedReply_;
    uint64_t refused_ = 0;
    uint64_t crowded_ = 0;
    bool listening_ = false;
};

}  // namespace zor
