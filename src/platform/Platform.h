// The seam between the keyer and the operating system.
//
// Every service the keyer needs from outside (timers, I/O ports, the blocking
// wait, the screen, the message box, the wave-output volume, its own files)
// is a small interface here. The program installs the real implementations,
// zor-sim and the tests the virtual ones; nothing else differs between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zor {

// One periodic timer as the operating system provides it. The keyer's own
// timer rules (what enabling twice or a repeated interval does) live in the
// Timer class above this; a backend only starts a fresh count or stops.
class TimerBackend {
public:
    virtual ~TimerBackend() = default;
    // Starts a periodic count from now: ticks at now + I, now + 2I, ...
    // Any count in progress is dropped. intervalUs is never 0.
    virtual void Start(uint64_t intervalUs) = 0;
    virtual void Stop() = 0;
    // Ticks that could change nothing are not run: each time the thread's
    // loop has handled what came and is about to wait (in virtual time: after
    // every handler), idle() is asked, and while it says true the count is
    // parked and no tick comes. The grid stays: once idle() says false again,
    // the next tick falls on the next point of the count's grid, as if every
    // tick had run. A backend that cannot park runs every tick.
    virtual void ParkWhile(std::function<bool()> idle) { (void)idle; }
};

class TimerService {
public:
    virtual ~TimerService() = default;
    // priority orders timers that fall due at the same moment (lower first).
    virtual std::unique_ptr<TimerBackend> CreateTimer(int priority, std::function<void()> onTick) = 0;
    // A timer whose ticks must come on time to the tenth of a millisecond (the
    // Morse key's): a backend may spend processor time before each tick to
    // meet it. One that cannot do better gives an ordinary timer.
    virtual std::unique_ptr<TimerBackend> CreatePreciseTimer(int priority, std::function<void()> onTick) {
        return CreateTimer(priority, std::move(onTick));
    }
    // The clock the timers count on, in microseconds from any origin. The
    // core decides on timers; this only stamps when a host's bytes came, to
    // keep the host's own pacing. Unless a backend says otherwise, the
    // steady clock (CLOCK_MONOTONIC, the timerfd's clock).
    virtual int64_t NowMicros() const;
};

// Byte-wide access to the registers of a PC serial or parallel port.
class IoPorts {
public:
    virtual ~IoPorts() = default;
    // Binds the port at base (0 = none) to its device. Returns an empty string
    // on success, otherwise a one-line reason naming port and device.
    virtual std::string Select(int mode, uint16_t base) = 0;
    virtual uint8_t In(uint16_t port) = 0;
    virtual void Out(uint16_t port, uint8_t value) = 0;
    // Why the device failed during an In or Out since the last call (a USB
    // adapter pulled mid-message), once per failure; "" when none did.
    // Failures of Select come back from Select alone.
    virtual std::string TakeFailure() = 0;
    // What the operator should know of a port that works (its crash guard
    // would not start), once; "" when nothing is new.
    virtual std::string TakeNotice() { return {}; }
};

// Blocks the calling (keyer) thread; nothing else is handled meanwhile.
class BlockingWait {
public:
    virtual ~BlockingWait() = default;
    virtual void Sleep(uint32_t ms) = 0;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

class Screen {
public:
    virtual ~Screen() = default;
    virtual ScreenSize PrimarySize() = 0;
};

// Shows a message to the user without opening a nested event loop: the call
// returns at once and the keyer goes on keying while the box is up.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual void Show(const std::string& text) = 0;
};

// The keyer's own playback volume (the per-application volume the desktop's
// mixer shows for it, never a device's) as a pair: left channel in the low 16
// bits, right channel in the high 16 bits, 0..65535 each. Neither call may
// wait on the sound server.
class WaveVolume {
public:
    virtual ~WaveVolume() = default;
    virtual uint32_t Get() = 0;
    virtual void Set(uint32_t volume) = 0;
};

// The system clipboard's text as the logger left it.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The text for this tick in Windows-1252 ("" when there is none): each
    // owner's text once, in the order the owners came, also when the owner
    // has gone since; a text left on the clipboard again at every tick;
    // never a clipboard manager's putting back of a command taken (see
    // ClipboardOffers.h). Returns false when the clipboard cannot be read at
    // this moment; the caller tries again on its next tick. Never waits on
    // the clipboard's owner.
    virtual bool ReadText(std::string& text) = 0;
    // Takes the text the last ReadText gave off the clipboard: the keyer
    // holds the clipboard with nothing in it, unless another text has
    // replaced that one since. harmlessAgain: carrying that text out twice
    // does no harm (an abort), so it is never taken for a put-back.
    virtual void Empty(bool harmlessAgain) = 0;
    // A text whose owner took the clipboard before the keyer started, once,
    // after a ReadText passed it over (such a text is never given); "" when
    // there is none.
    virtual std::string TakeTextBeforeStart() = 0;
    // Whether a ReadText now could give a text it has not given before, or
    // pass over one from before the start; true when it cannot tell. A text
    // left on the clipboard and already given is no news. When the answer
    // turns true, the keyer thread's loop is woken (by the owner's change or
    // the answer that came).
    virtual bool HasNews() { return true; }
};

// Wave-file playback in the background.
class Sound {
public:
    virtual ~Sound() = default;
    // Starts playing the file and returns at once; a file that cannot be
    // decoded plays nothing.
    virtual void Play(const std::string& path) = 0;
    // Silences whatever Play started, a sound still draining included.
    virtual void Stop() = 0;
    // The sink later messages play on, by the sound server's name for it
    // (a rig's USB sound card); "" for the default sink.
    virtual void SetDevice(const std::string& sink) = 0;
    // Why a message could not be played as asked (no sound server, a file
    // that cannot be decoded, a sink that is not there) since the last call,
    // one line per failure naming the file or device and what was done
    // instead; "" when none. Never waits.
    virtual std::string TakePlaybackFailure() = 0;
    // Whether TakePlaybackFailure has a line to give; true when it cannot
    // tell. A failure that comes wakes the keyer thread's loop.
    virtual bool HasPlaybackFailure() { return true; }
};

// What a decoder makes of a wave file.
class WaveFiles {
public:
    virtual ~WaveFiles() = default;
    // frames x 1000 / sample rate as the decoder reports them; 0 for a file it
    // cannot open or that has no length.
    virtual int64_t DecodedDurationMs(const std::string& path) = 0;
};

// What Files::Read found.
struct FileRead {
    enum class Result { kRead, kMissing, kRefused, kFailed };
    Result result = Result::kFailed;
    std::string head;    // kRead: the file's first bytes, as many as asked for or the whole file
    uint64_t size = 0;   // kRead: the whole file's size, from its open descriptor
    std::string reason;  // kRefused, kFailed: why, without the name ("a FIFO, not a regular file")
};

// What stands under a name, links followed.
enum class FileKind { kMissing, kRegular, kDirectory, kOther };

// The files the keyer reads and writes itself: ZOR.INI and a voice file's
// header. A relative path is in the station directory. A FIFO, a device or a link to one in a file's place must never hang
// the keyer or feed it without end, so only regular files are opened, always
// without blocking, and what was opened is judged on its descriptor.
class Files {
public:
    virtual ~Files() = default;
    // Reads the first headBytes of path. A file that is not a regular file,
    // or is larger than maxSize, is refused unread. kMissing when nothing
    // has that name.
    virtual FileRead Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) = 0;
    // Gives path the content, whole or not at all: a new file created
    // exclusively beside it (never through a link planted there) is renamed
    // over it once written. A symbolic link is updated at its target. A
    // file its owner may not write, or one that is not a regular file, is a
    // failure. "" when done, else why.
    virtual std::string Replace(const std::string& path, const std::string& content) = 0;
    // What path names (stat); kMissing also when it cannot be looked at.
    virtual FileKind Status(const std::string& path) = 0;
    // Hands each name in directory dir ("." and ".." left out) to each, in
    // the directory's order, until each returns false. false when dir
    // cannot be read. Reads the whole directory at worst: never on the
    // keyer thread but once at start-up.
    virtual bool List(const std::string& dir, const std::function<bool(const std::string& name)>& each) = 0;
    // The file a logger's voice path names (as sent, "\" read as "/", or in
    // any letter case; a regular file only), handed to found on the keyer's
    // thread between handlers, "" when there is none. A directory may hold
    // 100,000 names: the program looks on a thread of its own and the key goes
    // on meanwhile; zor-sim answers at once, inside the call.
    virtual void FindVoiceFile(const std::string& path, std::function<void(const std::string&)> found) = 0;
};

// Where a datagram came from, and where its replies go.
struct NetPeer {
    uint32_t address = 0;  // IPv4 as a number, the first octet high (127.0.0.1 is 0x7F000001)
    uint16_t port = 0;
};

// Bytes of a datagram that are read; the rest is dropped.
inline constexpr std::size_t kDatagramMax = 256;

// The UDP port loggers send cwdaemon's requests to.
class Network {
public:
    using Receiver = std::function<void(const std::string& bytes, const NetPeer& from)>;
    // How a port that failed at Listen stands: "" once it is bound, else the
    // new reason it still fails, naming address and port.
    using Retried = std::function<void(const std::string& failure)>;
    virtual ~Network() = default;
    // Listens on address:port (IPv4). Every datagram that arrives (its first
    // kDatagramMax bytes) goes to onDatagram on the keyer's thread, between handlers.
    // "" when listening, else why not, naming address and port. A port that
    // cannot be bound (at boot the address is often not up yet) is tried
    // again every second until Close; onRetried, on the keyer's thread, tells
    // when it is bound and when the reason changes.
    virtual std::string Listen(const std::string& address, uint16_t port, Receiver onDatagram,
                               Retried onRetried) = 0;
    // No datagram is handed on after this.
    virtual void Close() = 0;
    // Sends without waiting; a reply that cannot go at once is dropped.
    virtual void Send(const NetPeer& to, const std::string& bytes) = 0;
};

// The serial line a WinKeyer host (a logger) talks to: a line of the
// keyer's own that hosts open as WINKEY in the station directory, or a real
// serial port. No byte from the host opens a device or a file.
class WinKeyerLine {
public:
    using Receiver = std::function<void(const std::string& bytes)>;
    virtual ~WinKeyerLine() = default;
    // Opens the line ZOR.INI's WinKeyer names: "on" makes the keyer's own
    // line and links it as WINKEY in the station directory (a stale link is
    // replaced, anything else of that name left alone); a device path opens
    // that serial port (1200 baud 8N2 until the host sets otherwise). Bytes
    // from the host go to onBytes on the keyer's thread, between handlers, a
    // bounded batch at a time; a host that closes and opens the line again
    // finds it working. "" when open, else why not, naming the line.
    virtual std::string Open(const std::string& setting, Receiver onBytes) = 0;
    // Where hosts open the line, for the message line ("WINKEY"); "" when closed.
    virtual std::string Where() const = 0;
    // What the operator should know that arose since the last call (a
    // stale link replaced, the line lost), once; "" when nothing is new.
    virtual std::string TakeNotice() { return {}; }
    // Whether TakeNotice has something: an idle keyer asks before it sleeps.
    virtual bool HasNotice() const { return false; }
    // Sends to the host without waiting; what cannot go at once is dropped.
    virtual void Send(const std::string& bytes) = 0;
    // No byte is handed on after this; the link is removed.
    virtual void Close() = 0;
    // gone runs on the keyer's thread whenever the last host that had the
    // line open has closed it (or died), after every byte it wrote has been
    // handed on, and when the line is lost. A line that cannot count its
    // hosts runs it only for a loss.
    virtual void OnHostsGone(std::function<void()> gone) { (void)gone; }
};

// Keeps the processors out of the deep idle states they wake from late, so
// the key's timer wake-ups come on time on an idle machine: held from PTT on
// (a key-alone cycle's start) to the end of the transmission, let go at once
// after. Never waits; where the system does not let the keyer hold it,
// nothing is held.
class WakeLatency {
public:
    virtual ~WakeLatency() = default;
    virtual void Hold(bool held) = 0;
};

// Ends the message loop.
class Application {
public:
    virtual ~Application() = default;
    virtual void Quit() = 0;
};

// What the operator must read on standard error: one line at a time, without
// its line end, as UTF-8. Tell never waits (a terminal paused with Ctrl-S or a
// log reader that stalls must not hold the keyer): a line that cannot be
// taken at once is dropped and counted.
class Notices {
public:
    virtual ~Notices() = default;
    virtual void Tell(const std::string& line) = 0;
};

// Where the virtual platform writes what the keyer does; the real one drops it.
class Tracer {
public:
    virtual ~Tracer() = default;
    virtual bool Enabled() const = 0;
    virtual void Line(const std::string& text) = 0;
};

struct Platform {
    TimerService* timers = nullptr;
    IoPorts* ports = nullptr;
    BlockingWait* wait = nullptr;
    Screen* screen = nullptr;
    MessageBox* messageBox = nullptr;
    WaveVolume* volume = nullptr;
    Clipboard* clipboard = nullptr;
    Sound* sound = nullptr;
    WaveFiles* waveFiles = nullptr;
    Files* files = nullptr;
    Network* network = nullptr;
    WinKeyerLine* winkeyer = nullptr;
    WakeLatency* wakeLatency = nullptr;  // null: nothing to hold
    Application* application = nullptr;
    Tracer* tracer = nullptr;
    Notices* notices = nullptr;
};

// The platform in force. Installed once by the program entry, zor-sim or a test.
Platform& Os();
void InstallPlatform(const Platform& platform);

// Writes one trace line when a tracer listens; cheap when none does.
void Trace(const std::string& text);

}  // namespace zor
