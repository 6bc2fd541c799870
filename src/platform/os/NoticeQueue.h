// The lines waiting for standard error, with their repeats counted.
//
// Whoever tells a line puts it here; one writer takes the lines out and
// writes them, however long that takes. A line equal to the one told just
// before is not queued again but counted, and the count goes out as one line
// ("zor: ... 1,999 more") when another line is told, or once the writer has
// caught up and kCountAfterMs have passed since the line itself went out;
// after that the same line is told in full again. So a flood of one notice
// costs two lines a second, and a notice that recurs now and then is read
// whole each time.
//
// A full queue drops the line and counts it; the count goes out before the
// next line that finds room. Nothing here waits or reads a clock: the writer
// hands in the time. Not thread-safe on its own (StderrNotices locks it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace zor {

class NoticeQueue {
public:
    static constexpr std::size_t kCapacity = 64;
    static constexpr int64_t kCountAfterMs = 1000;

    // prefix starts the queue's own lines (the counts), as it starts the
    // lines told.
    explicit NoticeQueue(std::string prefix = "zor: ", std::size_t capacity = kCapacity);

    void Tell(const std::string& line);

    // The next line to write at nowMs, or none yet. finishing: the program
    // ends, so a count still open goes out without waiting for its time.
    std::optional<std::string> Next(int64_t nowMs, bool finishing = false);
    // How long the writer may sleep before Next can give a line without a
    // new one told: 0 at once, -1 until a line is told.
    int64_t WaitMs(int64_t nowMs) const;

private:
    bool Push(std::string line);

    std::string prefix_;
    std::size_t capacity_;
    std::deque<std::string> lines_;
    uint64_t dropped_ = 0;
    // The run: the line told last while repeats of it are being counted.
    bool runOpen_ = false;
    std::string runLine_;
    uint64_t repeats_ = 0;
    std::optional<int64_t> runWrittenMs_;  // when the run's line went out; none while queued
};

// 1999 as "1,999".
std::string GroupThousands(uint64_t n);

}  // namespace zor
