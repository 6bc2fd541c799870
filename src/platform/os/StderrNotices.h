// Standard error, written by a thread of its own.
//
// A terminal paused with Ctrl-S, or a pipe whose reader stalls (a service's
// log reader), stops whoever writes to it inside write(). The keyer thread
// must never be that thread: with the key down, the key would stay down.
// Tell only puts the line into a NoticeQueue (bounded, repeats counted) and
// wakes the writer. The writer alone writes, and a write that fails (a closed
// pipe, with SIGPIPE ignored) drops its line.
//
// The queue's lock is held for a few instructions only, never across a
// write, and it inherits priority: a keyer thread at real-time priority that
// finds the writer (normal priority, perhaps preempted) holding it lifts the
// writer to its own priority until it lets go, so Tell never waits on the
// scheduler's mercy. The wake-up is a futex, with no lock of its own
// (WakeWord). Between lines the writer sleeps until one is told or a count
// of repeats falls due, and wakes for nothing else.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Platform.h"

namespace zor {

class StderrNotices : public Notices {
public:
    // How long the end waits for the writer to write what is left.
    static constexpr int kFinishMs = 500;

    // Starts the writer, on fd (standard error unless a test says otherwise).
    explicit StderrNotices(int fd = 2);
    // Finish(kFinishMs), unless already finished.
    ~StderrNotices() override;
    StderrNotices(const StderrNotices&) = delete;
    StderrNotices& operator=(const StderrNotices&) = delete;

    void Tell(const std::string& line) override;
    // Lets the writer write what is queued, an open count included, for at
    // most ms; a writer still held after that (a stalled terminal) is left
    // behind, and the process may end without it. Lines told afterwards are
    // dropped. Any thread may call it, also two at once.
    void Finish(int ms);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::mutex finishing_;  // one Finish at a time ends the writer
    std::thread writer_;
};

// The real platform's own lines (a timer, pipe or sound connection that could
// not be made, mostly on the keyer thread): to the program's writer once it
// is installed, else straight to standard error (the parts' own tests).
void TellStandardError(const std::string& line);
void InstallStandardError(Notices* notices);

}  // namespace zor
