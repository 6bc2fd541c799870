// The keyer's world in virtual time: a clock in microseconds from 0 (the
// clipboard path only ever lands on whole milliseconds), timers on that
// clock, I/O registers in memory, a clipboard, a volume, a screen, a message
// box and a UDP port, every one of them writing what happens to the trace.
// zor-sim and the tests run the real keyer code on it.
//
// Clock rules: events are handled one at a time; time moves only between
// handlers or inside one by a blocking wait. After each handler every enabled
// timer that fell due meanwhile fires once, in the order its due time came
// (ties by timer priority), a scheduled event before a timer at the same
// time; its next due point is the first one after now.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/shared/ClipboardOffers.h"
#include "platform/Platform.h"
#include "platform/sndfile/SndfileWaveFiles.h"
#include "platform/os/RealFiles.h"
#include "platform/virtual/VirtualWinKeyer.h"

namespace zor {

class VirtualPlatform : public TimerService,
                        public IoPorts,
                        public BlockingWait,
                        public Screen,
                        public MessageBox,
                        public WaveVolume,
                        public Clipboard,
                        public Sound,
                        public Network,
                        public Application,
                        public Tracer,
                        public Notices {
public:
    static constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

    explicit VirtualPlatform(std::ostream* traceOut = nullptr);
    ~VirtualPlatform() override;

    // The Platform record pointing at this object's services.
    Platform Services();

    // Whole milliseconds since start-up (rounded down).
    int64_t Now() const { return nowUs_ / 1000; }
    int64_t NowMicros() const { return nowUs_; }
    // Schedules an outside event (a script line) at time ms.
    void At(int64_t ms, std::function<void()> event);
    void AtMicros(int64_t us, std::function<void()> event);
    // Handles events and timer ticks in time order until the application
    // quits or the next one would fall after `until` ms.
    void Run(int64_t until);
    bool QuitCalled() const { return quit_; }

    // The sender zor-sim's udp lines come from.
    static NetPeer LocalLogger() { return {0x7F000001, 50000}; }
    // A datagram reaches the keyer's port now (dropped when it listens on
    // none, or on another port than `port`; 0: whichever it listens on).
    void DeliverDatagram(const std::string& bytes, const NetPeer& from = LocalLogger(), uint16_t port = 0);
    // The next Listen fails with this reason ("" again: it succeeds).
    void SetListenFailure(const std::string& reason) { listenFailure_ = reason; }
    // The address of a Listen that failed has come up: its next attempt binds.
    void AddressUp();
    uint16_t ListeningPort() const { return receiver_ ? listenPort_ : 0; }
    const std::string& ListeningAddress() const { return listenAddress_; }
    // Every reply sent, to whom and what.
    const std::vector<std::pair<NetPeer, std::string>>& Replies() const { return replies_; }
    // The WinKeyer line hosts write to.
    VirtualWinKeyer& WinKeyer() { return winkeyer_; }

    // What happened, one line per trace line ("MS EVENT ARGS").
    const std::vector<std::string>& TraceLines() const { return lines_; }
    void KeepLines(bool keep) { keepLines_ = keep; }

    // Outside world, set by scripts and tests.
    // The programs that hold the clipboard: the logger, a logger started
    // afresh for each command (as a script running xclip is), the manager.
    static constexpr ClipboardOffers::Client kLogger = 1;
    static constexpr ClipboardOffers::Client kClipboardManager = 2;
    static constexpr ClipboardOffers::Client kFreshProgram = 3;  // each use a program of its own
    // A program puts text on the clipboard; it answers at once.
    void SetClipboardText(const std::string& utf8, ClipboardOffers::Client program = kLogger);
    // The clipboard held this text, a program's, before the keyer started
    // (as a manager's copy of the last command after a restart). Call
    // before the start.
    void SetClipboardTextBeforeStart(const std::string& utf8, ClipboardOffers::Client program = kClipboardManager);
    // The clipboard's owner exits: its text is gone from the clipboard.
    void ClipboardOwnerExits();
    // From now on a clipboard manager runs, as parcellite or diodon with
    // their default settings: it keeps the last text put on the clipboard
    // and, restoreAfterMs after the clipboard was emptied (by the keyer or
    // by its owner's exit), puts it back, unless the clipboard changed
    // meanwhile. On the keyer's empty clipboard it first asks the keyer for
    // the content, as a real one does. Negative: none runs.
    void SetClipboardManager(int64_t restoreAfterMs) { managerDelay_ = restoreAfterMs; }
    // The logger too asks the keyer's empty clipboard for its content, as a
    // Windows logger under Wine does (Wine copies every X clipboard change
    // into the Windows clipboard).
    void SetLoggerReadsClipboard(bool reads) { loggerReads_ = reads; }
    const std::string& ClipboardUtf8() const { return clipboard_; }
    bool ClipboardHasText() const { return clipboardSet_; }
    void SetClipboardUnreadable(bool unreadable) { clipboardUnreadable_ = unreadable; }
    void CtsChange() { ctsPending_ = true; }
    void SetErrorInput(bool on) { errorInput_ = on; }
    // The user moves the keyer's own slider in the desktop's mixer.
    void SetMixerVolume(uint32_t volume) { volume_ = volume; }
    uint32_t DeviceVolume() const { return volume_; }
    // The sound server reports that a message could not be played as asked;
    // TakePlaybackFailure gives it once.
    void FailSound(const std::string& reason) { soundFailures_.push_back(reason); }
    // The sink the keyer last chose for its messages ("" the default).
    const std::string& SoundDevice() const { return soundDevice_; }
    void SetScreen(ScreenSize size) { screen_ = size; }
    // The station directory the keyer's files and wave files are read in
    // ("" the working directory). Before Services is installed.
    void SetStationDirectory(const std::string& dir) {
        waveFiles_ = SndfileWaveFiles(dir);
        files_ = RealFiles(dir);
    }
    // Every Select of a port from now on fails with reason ("" again: opens),
    // and the port takes no reads or writes until a Select succeeds.
    void SetPortFailure(const std::string& reason) { portFailure_ = reason; }
    // The selected device dies (a USB adapter pulled out): the next read or
    // write fails with reason, which TakeFailure gives once, and the
    // device's registers are gone (they read 0 again once it is back). From
    // then on no read or write reaches a register (nothing is traced for
    // them) until the next Select, as with the real ports.
    void FailDevice(const std::string& reason);
    uint8_t Register(uint16_t port) const;
    const std::vector<std::string>& Messages() const { return messages_; }

    // TimerService
    std::unique_ptr<TimerBackend> CreateTimer(int priority, std::function<void()> onTick) override;
    // IoPorts
    std::string Select(int mode, uint16_t base) override;
    uint8_t In(uint16_t port) override;
    void Out(uint16_t port, uint8_t value) override;
    std::string TakeFailure() override;
    // BlockingWait
    void Sleep(uint32_t ms) override;
    // Screen
    ScreenSize PrimarySize() override { return screen_; }
    // MessageBox
    void Show(const std::string& text) override;
    // WaveVolume
    uint32_t Get() override { return volume_; }
    void Set(uint32_t volume) override;
    // Clipboard
    bool ReadText(std::string& text) override;
    void Empty(bool harmlessAgain) override;
    std::string TakeTextBeforeStart() override { return offers_.TakeTextBeforeStart(); }
    // Sound
    void Play(const std::string& path) override;
    void Stop() override;
    void SetDevice(const std::string& sink) override { soundDevice_ = sink; }
    std::string TakePlaybackFailure() override;
    // Network
    std::string Listen(const std::string& address, uint16_t port, Receiver onDatagram, Retried onRetried) override;
    void Close() override;
    void Send(const NetPeer& to, const std::string& bytes) override;
    // Application
    void Quit() override;
    // Tracer
    bool Enabled() const override { return true; }
    void Line(const std::string& text) override;

    // Notices: straight to standard error, as the program's writer writes
    // them; no trace line (a run in virtual time has no terminal to stall).
    void Tell(const std::string& line) override;

    struct VirtualTimer {
        int priority = 0;
        std::function<void()> onTick;
        bool running = false;
        int64_t origin = 0;    // us
        uint64_t interval = 0; // us
        int64_t due = kForever;
    };

private:
    friend class VirtualTimerBackend;
    bool DeviceGone();

    std::ostream* traceOut_;
    int64_t nowUs_ = 0;
    bool quit_ = false;
    bool keepLines_ = true;
    std::vector<std::string> lines_;
    std::vector<VirtualTimer*> timers_;
    std::multimap<std::pair<int64_t, uint64_t>, std::function<void()>> events_;
    uint64_t nextOrder_ = 0;

    std::map<uint16_t, uint8_t> registers_;
    bool ctsPending_ = false;
    bool errorInput_ = false;
    std::string portFailure_;
    // FailDevice: the failure the next access meets, then the device is dead.
    std::string deviceFailure_;
    bool deviceDead_ = false;
    uint16_t selectedBase_ = 0;
    std::string untakenFailure_;
    uint32_t volume_ = 0xFFFFFFFF;
    std::string soundDevice_;
    std::vector<std::string> soundFailures_;
    ScreenSize screen_{1920, 1080};
    std::vector<std::string> messages_;
    // Wave files are real files in the keyer's directory, read as the program reads them.
    SndfileWaveFiles waveFiles_;
    RealFiles files_;
    void ClipboardEmptied();

    std::string clipboard_;  // what other programs see there
    bool clipboardSet_ = false;
    bool clipboardUnreadable_ = false;
    ClipboardOffers offers_;
    ClipboardOffers::Client nextFreshProgram_ = 100;
    uint64_t clipboardChanges_ = 0;
    int64_t managerDelay_ = -1;
    bool loggerReads_ = false;
    std::string managerText_;
    bool managerHasText_ = false;
    // The network: what Listen was given, and every reply sent.
    Receiver receiver_;
    std::string listenAddress_;
    uint16_t listenPort_ = 0;
    std::string listenFailure_;
    Receiver pendingReceiver_;  // of a Listen that failed and is tried again
    Retried onRetried_;
    std::vector<std::pair<NetPeer, std::string>> replies_;
    VirtualWinKeyer winkeyer_{this};
};

}  // namespace zor
