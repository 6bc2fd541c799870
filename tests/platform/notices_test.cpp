// Standard error's queue and writer: repeats are counted, a full queue drops,
// and whoever tells a line never waits, whatever the descriptor does.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/NoticeQueue.h"
#include "platform/os/StderrNotices.h"
#include "platform/os/Sys.h"
#include "platform/real/TerminationSignals.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Steps: "A" tells the line A; "@MS" lets the writer take every line due at
// MS; "1@MS" one line only; "end@MS" every line left, as the program ends.
// Each line taken is written down as "MS line".
struct QueueCase {
    const char* name;
    std::size_t capacity;
    std::vector<std::string> steps;
    std::vector<std::string> written;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class NoticeQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(NoticeQueueTest, WritesWhatIsDue) {
    const QueueCase& c = GetParam();
    NoticeQueue queue("zor: ", c.capacity);
    std::vector<std::string> written;
    for (const std::string& step : c.steps) {
        const auto at = step.find('@');
        if (at == std::string::npos) {
            queue.Tell(step);
            continue;
        }
        const int64_t ms = std::stoll(step.substr(at + 1));
        const bool one = step.compare(0, at, "1") == 0;
        const bool finishing = step.compare(0, at, "end") == 0;
        while (auto line = queue.Next(ms, finishing)) {
            written.push_back(std::to_string(ms) + " " + *line);
            if (one) break;
        }
        if (!one && !finishing) {
            EXPECT_NE(queue.WaitMs(ms), 0) << "nothing left due at " << ms;
        }
    }
    EXPECT_THAT(written, ElementsAreArray(c.written));
}

std::vector<std::string> Repeated(const std::string& line, int times) { return std::vector<std::string>(times, line); }

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Notices, NoticeQueueTest,
    ::testing::Values(
        QueueCase{"EachLineOnce", 64, {"A", "B", "@0"}, {"0 A", "0 B"}},
        QueueCase{"RepeatsCountedUntilAnotherLine", 64, {"A", "A", "A", "B", "@0"},
                  {"0 A", "0 zor: ... 2 more", "0 B"}},
        // The writer has caught up: the count waits a second after its line.
        QueueCase{"CountASecondAfterItsLine", 64,
                  Join({{"A", "@0"}, Repeated("A", 1999), {"@999", "@1000"}}),
                  {"0 A", "1000 zor: ... 1,999 more"}},
        // After its count the line is told in full again: a flood costs two
        // lines a second.
        QueueCase{"FullLineAgainAfterTheCount", 64, {"A", "@0", "A", "@1000", "A", "A", "@1000", "@2000"},
                  {"0 A", "1000 zor: ... 1 more", "1000 A", "2000 zor: ... 1 more"}},
        QueueCase{"ALineThatRecursLaterIsToldWhole", 64, {"A", "@0", "@1000", "A", "@5000"}, {"0 A", "5000 A"}},
        // Repeats while the line still waits in the queue count too.
        QueueCase{"RepeatsOfAQueuedLine", 64, {"A", "B", "B", "@0", "@1000"}, {"0 A", "0 B", "1000 zor: ... 1 more"}},
        QueueCase{"AtTheEndTheCountGoesAtOnce", 64, {"A", "@0", "A", "A", "end@10"}, {"0 A", "10 zor: ... 2 more"}},
        QueueCase{"LinesThatAlternateAreAllTold", 64, {"A", "B", "A", "B", "@0"}, {"0 A", "0 B", "0 A", "0 B"}},
        // A full queue drops, and says how many once there is room.
        QueueCase{"FullQueueDrops", 4, {"A", "B", "C", "D", "E", "F", "@0"},
                  {"0 A", "0 B", "0 C", "0 D", "0 zor: ... 2 lines dropped: standard error did not keep up"}},
        // The count of the dropped goes before the next line that finds room,
        // which needs room for both.
        QueueCase{"DroppedCountBeforeTheNextLine", 3, {"A", "B", "C", "D", "1@0", "E", "1@0", "F", "@0"},
                  {"0 A", "0 B", "0 C", "0 zor: ... 2 lines dropped: standard error did not keep up", "0 F"}},
        // A count that finds no room is counted with the dropped.
        QueueCase{"CountThatFindsNoRoom", 2, {"X", "A", "A", "A", "B", "@0"},
                  {"0 X", "0 A", "0 zor: ... 3 lines dropped: standard error did not keep up"}},
        QueueCase{"ThousandsGrouped", 64, Join({{"A"}, Repeated("A", 1234567), {"B", "@0"}}),
                  {"0 A", "0 zor: ... 1,234,567 more", "0 B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe: the test's end to read, the writer's end.
struct Pipe {
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() {
        if (readEnd >= 0) close(readEnd);
        if (writeEnd >= 0) close(writeEnd);
    }
    // Fills the pipe to the brim, then makes the writer's end blocking again:
    // the next write waits, as on a paused terminal.
    void Fill() {
        fcntl(writeEnd, F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        while (write(writeEnd, block.data(), block.size()) > 0) {
        }
        const std::string one(1, 'x');
        while (write(writeEnd, one.data(), 1) > 0) {
        }
        fcntl(writeEnd, F_SETFL, 0);
    }
    // The lines read until `last` returns true for one, or ms pass.
    std::vector<std::string> ReadLines(int ms, bool (*last)(const std::string&)) {
        fcntl(readEnd, F_SETFL, O_NONBLOCK);
        std::vector<std::string> lines;
        std::string partial;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            const ssize_t n = read(readEnd, buffer, sizeof buffer);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            partial.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                std::string line = partial.substr(0, end);
                partial.erase(0, end + 1);
                // What Fill put there comes first, without line ends.
                line.erase(0, line.find_first_not_of('x'));
                lines.push_back(line);
                if (last(line)) return lines;
            }
        }
        return lines;
    }
    int readEnd = -1;
    int writeEnd = -1;
};

bool SaysDropped(const std::string& line) { return line.find("lines dropped") != std::string::npos; }

// Standard error a pipe nobody reads: the writer waits in write(), whoever
// tells goes on. Were Tell to wait, the test would hang here.
TEST(StderrNoticesTest, NobodyReadingHoldsOnlyTheWriter) {
    Pipe pipe;
    pipe.Fill();
    StderrNotices notices(pipe.writeEnd);
    constexpr int kTold = 10000;
    for (int i = 0; i < kTold; ++i) notices.Tell("zor: line " + std::to_string(i));
    // Once read, the lines come in order up to the queue's bound, then the
    // count of the dropped: every line told is either written or counted.
    const std::vector<std::string> lines = pipe.ReadLines(20000, SaysDropped);
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i], "zor: line " + std::to_string(i));
    EXPECT_LE(lines.size(), NoticeQueue::kCapacity + 2);
    const std::string dropped = std::to_string(kTold - (lines.size() - 1));
    EXPECT_EQ(lines.back(), "zor: ... " + GroupThousands(std::stoull(dropped)) +
                                " lines dropped: standard error did not keep up");
    notices.Finish(5000);
}

TEST(StderrNoticesTest, RepeatsAreCountedOnTheDescriptor) {
    Pipe pipe;
    StderrNotices notices(pipe.writeEnd);
    for (int i = 0; i < 2000; ++i) notices.Tell("zor: UDP: text dropped");
    notices.Tell("zor: the keyer has shut down");
    notices.Finish(5000);
    EXPECT_THAT(pipe.ReadLines(5000, [](const std::string& l) { return l.find("shut down") != std::string::npos; }),
                ElementsAre("zor: UDP: text dropped", "zor: ... 1,999 more", "zor: the keyer has shut down"));
}

// Every sleep the writer starts, by futex or by clock.
class SleepCountingSys : public sys::RealSys {
public:
    std::atomic<int> sleeps{0};
    int FutexWait(const uint32_t* word, uint32_t expected, const timespec* deadline) override {
        ++sleeps;
        return RealSys::FutexWait(word, expected, deadline);
    }
    int ClockNanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) override {
        ++sleeps;
        return RealSys::ClockNanosleep(clock, flags, request, remain);
    }
};

// Between lines the writer sleeps until a line comes or the count is due: a
// sleep for each line told, one to the count's time and one after it, where
// looking for new lines every few milliseconds made hundreds in that second.
TEST(StderrNoticesTest, AnIdleWriterSleepsUntilALineOrItsCount) {
    SleepCountingSys counting;
    sys::ScopedSys scope(counting);
    Pipe pipe;
    StderrNotices notices(pipe.writeEnd);
    for (int i = 0; i < 3; ++i) notices.Tell("zor: UDP: text dropped");
    EXPECT_THAT(pipe.ReadLines(10000, [](const std::string& l) { return l.find("more") != std::string::npos; }),
                ElementsAre("zor: UDP: text dropped", "zor: ... 2 more"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(counting.sleeps.load(), 6);
    notices.Finish(5000);
}

// Its reader gone, the pipe fails every write (SIGPIPE ignored, as the
// program does first thing): the lines are dropped and the writer ends.
TEST(StderrNoticesTest, AClosedPipeDropsTheLines) {
    IgnoreBrokenPipes();
    Pipe pipe;
    close(pipe.readEnd);
    pipe.readEnd = -1;
    StderrNotices notices(pipe.writeEnd);
    for (int i = 0; i < 100; ++i) notices.Tell("zor: line " + std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    notices.Finish(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the writer ended";
}

}  // namespace
}  // namespace zor::test
