// The WinKeyer intake: K1EL's WinKeyer host protocol on a serial line, the
// way most contest loggers drive a keyer, beside the clipboard and the
// network on the same keyer state.
//
// The keyer answers as a WK3 (revision 31; 23 once a host asks for WK1 or
// WK2 mode). Until a host opens it only admin commands are taken; every
// command's argument bytes are swallowed whole, never read as text. Text
// and buffered commands queue in the chip's 256-byte buffer (XOFF in the
// status past two thirds) and go out in the host's order; immediate
// commands act at once. A status byte goes to the host whenever wait,
// key-down (WK3 mode), busy, break-in or XOFF change, and on request; with
// serial echo on, each character is echoed once it has been sent (a space
// or '|' once its time has passed).
//
// A WinKeyer transmission is a transmit cycle: PTT (when the pin
// configuration enables it or a buffered PTT-on asks), the lead (the host's
// lead; until one is set, or for a lead of 0, TXDelayOn), the text, the
// tail (the host's; the hang time for a tail of 0; TXDelayOff until one is
// set), PTT off. Text that comes during the tail cuts it and goes out with
// PTT up. A sign never starts before the gap after the last one, nor
// sooner than the cycle's lead after it came: a host that paces its
// characters itself (fldigi) keys with its own gaps, shifted by the lead.
// It waits for any other transmission to end, and every other intake waits
// for it. A clipboard CW, voice or PTT command takes the transmitter over
// and every abort (the host's clear buffer among them) ends it: the buffer
// is emptied and the status says so.
#pragma once

#include <cstdint>
#include <string>

#include "core/keyer/Timer.h"
#include "core/radio/Lines.h"
#include "core/transmit/TransmitCycle.h"
#include "core/winkey/WkBuffer.h"
#include "core/winkey/WkDecoder.h"
#include "core/winkey/WkParams.h"
#include "core/winkey/WkTiming.h"

namespace zor {

// Status byte bits (always with 0xC0).
inline constexpr uint8_t kWkStatus = 0xC0;
inline constexpr uint8_t kWkStatusWait = 0x10;
inline constexpr uint8_t kWkStatusKeyDown = 0x08;
inline constexpr uint8_t kWkStatusBusy = 0x04;
inline constexpr uint8_t kWkStatusBreakIn = 0x02;
inline constexpr uint8_t kWkStatusXoff = 0x01;
inline constexpr uint8_t kWkRevision = 31;
inline constexpr uint8_t kWk2Revision = 23;
// The longest key-down or wait a host can ask for (the buffered commands'
// own bound), also for key immediate: a host that dies mid-tune leaves no
// carrier on.
inline constexpr int kWkMaxKeyDownSeconds = 99;

class WinKeyerIntake : private MessageSource {
public:
    WinKeyerIntake();
    ~WinKeyerIntake();
    WinKeyerIntake(const WinKeyerIntake&) = delete;
    WinKeyerIntake& operator=(const WinKeyerIntake&) = delete;

    // Start-up, once the settings are read: opens the line WinKeyer names
    // ("off": none) and tells where hosts find it, or why not.
    void Open();
    // Exit: the line is closed.
    void Close();
    // What arose on the line since the last look (scan tick), told once.
    void CheckLine();
    // Bytes from the host, as the line hands them on.
    void Receive(const std::string& bytes);
    // The last host has let go of the line (closed it, or died): what only
    // a host can end ends here. A tune, a PTT hold, a buffered key-down or
    // wait and a pause end, and those still queued are dropped; queued text
    // still goes out and the transmission ends through its tail. Text a
    // paused host held back is dropped.
    void HostsGone();

    // AbortTransmission has begun on the lines of mode and base: the
    // buffer, the lead, the tail and a tune end here; the abort lifts the
    // key and drops PTT, but for a key alone (PTT disabled), lifted here.
    void Aborted(PortMode mode, uint32_t base);
    // A clipboard CW, voice or PTT command takes the transmitter: the same,
    // and a key left down goes up.
    void Yield();

    // What tests look at.
    std::size_t BufferedBytes() const { return buffer_.Bytes(); }
    uint8_t Status() const;
    bool HostOpen() const { return open_; }
    const WkParams& Params() const { return params_; }
    // The lead a transmission gets now, in ms.
    int32_t LeadMs() const;
    // The tail after the message, in us, from the last key-up to PTT off.
    int64_t TailMicros() const;
    // Whether a cycle under way keys the key line alone (no PTT).
    bool KeyAlone() const { return phase_ != Phase::kIdle && phase_ != Phase::kWaiting && !raisedPtt_; }
    // Whether a WinKeyer cycle is under way or waits for its turn.
    bool Active() const { return phase_ != Phase::kIdle; }
    // Whether a WinKeyer cycle holds the transmitter (not waiting for it).
    bool Transmitting() const { return phase_ != Phase::kIdle && phase_ != Phase::kWaiting; }
    // The style the next sign is keyed in.
    KeyingStyle Style() const { return params_.Style(CurrentWpm()); }

private:
    enum class Phase {
        kIdle,     // no WinKeyer cycle
        kWaiting,  // text waits for another transmission to end
        kLead,     // PTT on, waiting the lead
        kSending,  // between entries of the buffer
        kMarks,    // a sign is keyed
        kGap,      // waiting for the gap after the last sign
        kKeyDown,  // a buffered key-down
        kWaitCmd,  // a buffered wait
        kTuning,   // key immediate
        kPaused,   // the host paused sending
        kHeld,     // message over, PTT held by a buffered PTT-on
        kTail,     // message over, waiting the tail
    };

    void Take(const WkCommand& command);
    void Admin(const WkCommand& command);
    void Immediate(const WkCommand& command);
    void Buffered(const WkCommand& command);
    void Queue(const WkItem& item);

    // Queued text or a tune goes out as the phase allows.
    void Go();
    // The buffer holds nothing to key: what it holds is taken at once.
    void TakeUntimed();
    CycleShape Shape() const;
    void BeginCycle();
    void LeadOver();
    bool HasMessage() const override { return !buffer_.Empty() || tunePending_; }
    void StartMessage() override;
    void Silence() override;
    // Takes entries off the buffer until one needs time.
    void Next();
    void StartSign(const WkItem& item);
    void StartTune();
    void EndTune();
    // The step the cycle timer times (a key-down, a wait command, a tune)
    // ends now; in any other phase nothing happens.
    void EndTimedStep();
    void ElementTick();
    void CycleTick();
    void GuardTick();
    void PaceTick();
    // Microseconds until the host's pacing lets item start (0: now).
    int64_t PaceWait(const WkItem& item) const;
    void StartGuard(int64_t us);
    void WidenGuard(int64_t us);
    void EndMessage();
    void Finish();
    void EndCycle();
    // The host resets or closes: what is queued is dropped, and a
    // transmission under way ends through its tail.
    void StopOwn();
    // Everything of this intake stops.
    void Stop();

    int CurrentWpm() const { return bufferedWpm_ > 0 ? bufferedWpm_ : params_.wpm; }
    ElementTimes Times() const { return TimesFor(Style()); }
    void Key(bool down);
    void Echo(const std::string& text);
    void Send(const std::string& bytes);
    // Sends the status byte when it changed since the last one sent.
    void Report();
    void Tell(const std::string& text);
    // Whether a WinKeyer setting names the port the keyer keys.
    static bool NamesKeyingPort(const std::string& setting);

    WkDecoder decoder_;
    WkBuffer buffer_;
    WkParams params_;
    Timer clock_;  // the marks and spaces of a sign
    Timer cycle_;  // lead, tail, key-down, wait, tune, waiting for another transmission
    Timer guard_;  // the gap after the last sign: no sign goes out earlier
    Timer pace_;   // a sign waits out the cycle's lead since it came
    Phase phase_ = Phase::kIdle;
    bool lineOpen_ = false;
    bool open_ = false;      // a host opened the keyer
    int chipMode_ = 2;       // 1, 2 or 3: what a host selected (WK3 powers up as a WK2)
    bool answerWk2_ = false; // host open answers 23
    uint8_t lastStatus_ = kWkStatus;
    bool raisedPtt_ = false;
    bool holdPtt_ = false;
    bool keyDown_ = false;
    bool paused_ = false;
    bool tunePending_ = false;
    int bufferedWpm_ = 0;
    bool guardServed_ = true;
    int64_t guardMore_ = 0;
    // Spaces and '|' whose time the guard runs: echoed at its end.
    std::string gapEcho_;
    // The host's pacing is kept shifted by this: the cycle's lead (0 for the
    // key alone).
    int64_t paceShiftUs_ = 0;
    // When the bytes being taken came (Receive).
    int64_t arrivalUs_ = 0;

    // The sign being keyed.
    std::string marks_;
    std::string signText_;
    std::size_t mark_ = 0;
    bool inMarkGap_ = false;
    ElementTimes times_;
};

}  // namespace zor
