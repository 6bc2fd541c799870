// The bytes of a WinKeyer line on the keyer thread's event loop: a
// non-blocking descriptor read in bounded batches between handlers, with a
// pause now and then under a flood so the thread sleeps (UnsleptCount), and
// writes that never wait: what the host does not take at once is dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/real/UnsleptCount.h"

class QTimer;

namespace zor {

class ArrivedInput;
class FdWatch;

class WinkeyStream {
public:
    // The line failed (a read error, or the end of the line: error 0);
    // nothing is read after it. Called on the keyer thread; may destroy the stream.
    using Lost = std::function<void(int error)>;
    // fd stays the caller's and outlives the stream. where names the line in
    // notices ("WINKEY"). before runs first in every wake-up (the pty's look
    // at its hosts). With first, bytes that have come are taken before a
    // precise tick's edge (an abort wins over the edge it preceded).
    WinkeyStream(int fd, std::string where, WinKeyerLine::Receiver onBytes, Lost onLost, ArrivedInput* first = nullptr,
                 std::function<void()> before = {});
    ~WinkeyStream();
    WinkeyStream(const WinkeyStream&) = delete;
    WinkeyStream& operator=(const WinkeyStream&) = delete;

    // Writes without waiting; what cannot go is dropped and counted. A host
    // that stops reading is told of once, and again with the count once it
    // reads again.
    void Send(const std::string& bytes);
    // What arose since the last call, once; "".
    std::string TakeNotice();

    // Bytes read in one wake-up at most, and without the thread sleeping
    // before a pause of kPauseMs.
    static constexpr int kBytesPerWakeUp = 1024;
    static constexpr int kBytesBeforePause = 16 * kBytesPerWakeUp;
    static constexpr int kPauseMs = 1;

private:
    void Drain();
    void Lose(int error);

    int fd_;
    std::string where_;
    WinKeyerLine::Receiver onBytes_;
    Lost onLost_;
    ArrivedInput* first_;
    std::function<void()> before_;
    std::unique_ptr<FdWatch> watch_;
    std::unique_ptr<QTimer> pause_;
    UnsleptCount unslept_;
    bool lost_ = false;
    std::shared_ptr<bool> alive_;  // false once destroyed, for a handler that closes the line
    unsigned long long dropped_ = 0;  // bytes dropped since the host stopped reading
    bool stalled_ = false;
    std::string notice_;
};

}  // namespace zor
