// The keyer thread's priority: which of SCHED_FIFO, RealtimeKit's real time,
// RealtimeKit's high priority and nothing it gets, and in what order it asks,
// with the system calls and rtkit stood in for. The real rtkit on a real
// system bus is the e2e test's (tests/e2e/test_realtime.py).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>

#include "QtApp.h"
#include "platform/real/RealtimeValve.h"
#include "platform/os/Sys.h"
#include "platform/real/ThreadInfo.h"
#include "platform/real/ThreadPriority.h"

namespace zor::test {
namespace {

constexpr pid_t kTid = 4242;
constexpr rlim_t kUnlimited = RLIM_INFINITY;

// The scheduler and the limits, logged into the same list as rtkit's
// requests so that the order of the two shows.
class PrioritySys : public sys::RealSys {
public:
    explicit PrioritySys(std::vector<std::string>& log) : log_(log) {}

    int SetThreadScheduler(pid_t thread, int policy, int priority) override {
        log_.push_back("sched_setscheduler " + std::to_string(thread) + " " + Policy(policy) + " " +
                       std::to_string(priority));
        if (fifoError != 0) return Fail(fifoError);
        return 0;
    }
    int GetRlimit(int resource, rlimit* limit) override {
        if (resource != RLIMIT_RTTIME) return RealSys::GetRlimit(resource, limit);
        *limit = rttime;
        return 0;
    }
    int SetRlimit(int resource, const rlimit* limit) override {
        if (resource != RLIMIT_RTTIME) return RealSys::SetRlimit(resource, limit);
        log_.push_back("RLIMIT_RTTIME " + Limit(limit->rlim_cur) + " " + Limit(limit->rlim_max));
        if (rlimitError != 0) return Fail(rlimitError);
        rttime = *limit;
        return 0;
    }

    int fifoError = EPERM;
    int rlimitError = 0;
    rlimit rttime{kUnlimited, kUnlimited};

private:
    static std::string Policy(int policy) {
        const int base = policy & ~SCHED_RESET_ON_FORK;
        std::string text = base == SCHED_FIFO ? "FIFO" : base == SCHED_OTHER ? "OTHER" : std::to_string(base);
        if ((policy & SCHED_RESET_ON_FORK) != 0) text += "|RESET_ON_FORK";
        return text;
    }
    static std::string Limit(rlim_t value) { return value == kUnlimited ? "unlimited" : std::to_string(value); }
    static int Fail(int error) {
        errno = error;
        return -1;
    }
    std::vector<std::string>& log_;
};

struct RtkitAnswers {
    RtkitAnswer property{RtkitAnswer::Done, {}, 200'000};  // RTTimeUSecMax
    RtkitAnswer realtime{RtkitAnswer::Done, {}, 0};
    RtkitAnswer high{RtkitAnswer::Done, {}, 0};
};

class FakeRtkit : public RealtimeKitBus {
public:
    FakeRtkit(std::vector<std::string>& log, const RtkitAnswers& answers) : log_(log), answers_(answers) {}

    RtkitAnswer ReadProperty(const char* name) override {
        log_.push_back(std::string("rtkit ") + name);
        return answers_.property;
    }
    RtkitAnswer MakeThreadRealtime(uint64_t thread, uint32_t priority) override {
        log_.push_back("rtkit MakeThreadRealtime " + std::to_string(thread) + " " + std::to_string(priority));
        return answers_.realtime;
    }
    RtkitAnswer MakeThreadHighPriority(uint64_t thread, int32_t priority) override {
        log_.push_back("rtkit MakeThreadHighPriority " + std::to_string(thread) + " " + std::to_string(priority));
        return answers_.high;
    }

private:
    std::vector<std::string>& log_;
    RtkitAnswers answers_;
};

const RtkitAnswer kNotAuthorized{RtkitAnswer::Refused, "Operation not permitted", 0};
const RtkitAnswer kNoRtkit{RtkitAnswer::Unreachable, "The name org.freedesktop.RealtimeKit1 was not provided", 0};

class ThreadPriorityTest : public ::testing::Test {
protected:
    PriorityGrant Raise() {
        return RaiseThreadPriority(kTid, [this] {
            ++connections;
            return std::make_unique<FakeRtkit>(log, answers);
        });
    }

    std::vector<std::string> log;
    PrioritySys os{log};
    sys::ScopedSys scope{os};
    RtkitAnswers answers;  // what the rtkit of the next Raise() answers
    int connections = 0;
};

TEST_F(ThreadPriorityTest, FifoGrantedAsksNoBus) {
    os.fifoError = 0;
    const PriorityGrant grant = Raise();
    EXPECT_EQ(grant.kind, PriorityGrant::Fifo);
    EXPECT_EQ(grant.text, "zor: keyer thread at real-time priority (SCHED_FIFO 1)");
    // No hard limit as root, but the valve's soft one all the same.
    EXPECT_EQ(log, (std::vector<std::string>{"sched_setscheduler 4242 FIFO|RESET_ON_FORK 1",
                                             "RLIMIT_RTTIME 100000 unlimited"}));
    EXPECT_EQ(connections, 0);
}

TEST_F(ThreadPriorityTest, FifoRefusedBoundsRealtimeBudgetBeforeAskingRtkit) {
    const PriorityGrant grant = Raise();
    EXPECT_EQ(grant.kind, PriorityGrant::RealtimeKit);
    EXPECT_EQ(grant.text, "zor: keyer thread at real-time priority (SCHED_RR 1 through RealtimeKit)");
    EXPECT_EQ(log, (std::vector<std::string>{"sched_setscheduler 4242 FIFO|RESET_ON_FORK 1", "rtkit RTTimeUSecMax",
                                             "RLIMIT_RTTIME 100000 200000", "rtkit MakeThreadRealtime 4242 1"}));
}

// rtkit's own bound where it is tighter, never a looser one, and a limit
// already within it left as it is; the soft limit, the valve's, at half the
// hard one.
TEST_F(ThreadPriorityTest, RealtimeBudgetIsTheTighterBound) {
    struct Case {
        const char* what;
        long long rtkitMax;
        rlimit before;
        std::vector<std::string> limitCalls;
    } cases[] = {
        {"rtkit allows less", 50'000, {kUnlimited, kUnlimited}, {"RLIMIT_RTTIME 25000 50000"}},
        {"rtkit allows more", 5'000'000, {kUnlimited, kUnlimited}, {"RLIMIT_RTTIME 100000 200000"}},
        {"a lower soft limit stays", 200'000, {30'000, kUnlimited}, {"RLIMIT_RTTIME 30000 200000"}},
        {"a lower hard limit stays, the soft one below it", 200'000, {150'000, 150'000}, {"RLIMIT_RTTIME 75000 150000"}},
        {"already within", 200'000, {50'000, 150'000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        os.rttime = c.before;
        answers.property.value = c.rtkitMax;
        ASSERT_EQ(Raise().kind, PriorityGrant::RealtimeKit);
        std::vector<std::string> limitCalls;
        for (const std::string& line : log)
            if (line.rfind("RLIMIT_RTTIME", 0) == 0) limitCalls.push_back(line);
        EXPECT_EQ(limitCalls, c.limitCalls);
    }
}

TEST_F(ThreadPriorityTest, NoRtkitIsNormalPriorityAfterOneRequest) {
    answers.property = kNoRtkit;
    const PriorityGrant grant = Raise();
    EXPECT_EQ(grant.kind, PriorityGrant::None);
    EXPECT_EQ(grant.text, "zor: keyer thread at normal priority (SCHED_FIFO: Operation not permitted; RealtimeKit: "
                          "The name org.freedesktop.RealtimeKit1 was not provided)");
    EXPECT_EQ(log, (std::vector<std::string>{"sched_setscheduler 4242 FIFO|RESET_ON_FORK 1", "rtkit RTTimeUSecMax"}));
}

TEST_F(ThreadPriorityTest, RealtimeRefusedFallsBackToHighPriority) {
    answers.realtime = kNotAuthorized;
    const PriorityGrant grant = Raise();
    EXPECT_EQ(grant.kind, PriorityGrant::HighPriority);
    EXPECT_EQ(grant.text, "zor: keyer thread at high priority (nice -15 through RealtimeKit; real time refused: "
                          "Operation not permitted)");
    EXPECT_EQ(log.back(), "rtkit MakeThreadHighPriority 4242 -15");
}

// A limit that cannot be set makes rtkit's real time pointless to ask for;
// its high priority needs no limit.
TEST_F(ThreadPriorityTest, BudgetNotSetSkipsRealtimeButNotHighPriority) {
    os.rlimitError = EPERM;
    const PriorityGrant grant = Raise();
    EXPECT_EQ(grant.kind, PriorityGrant::HighPriority);
    EXPECT_NE(grant.text.find("RLIMIT_RTTIME: Operation not permitted"), std::string::npos) << grant.text;
    EXPECT_EQ(log.back(), "rtkit MakeThreadHighPriority 4242 -15");
    for (const std::string& line : log) EXPECT_EQ(line.find("MakeThreadRealtime"), std::string::npos);
}

TEST_F(ThreadPriorityTest, EveryRefusalIsNormalPriorityNamingEachReason) {
    answers.realtime = kNotAuthorized;
    answers.high = {RtkitAnswer::Refused, "Too many requests", 0};
    const PriorityGrant grant = Raise();
    EXPECT_EQ(grant.kind, PriorityGrant::None);
    EXPECT_EQ(grant.text, "zor: keyer thread at normal priority (SCHED_FIFO: Operation not permitted; RealtimeKit: "
                          "Operation not permitted; nice -15: Too many requests)");
}

// rtkit gone silent after the first answer: its high priority would only
// wait as long again.
TEST_F(ThreadPriorityTest, RtkitUnreachableMidwayAsksNothingMore) {
    answers.realtime = {RtkitAnswer::Unreachable, "Did not receive a reply", 0};
    EXPECT_EQ(Raise().kind, PriorityGrant::None);
    EXPECT_EQ(log.back(), "rtkit MakeThreadRealtime 4242 1");
}

TEST_F(ThreadPriorityTest, PropertyUnreadableStillUsesRtkitsDefaultBound) {
    answers.property = {RtkitAnswer::Refused, "No such property", 0};
    EXPECT_EQ(Raise().kind, PriorityGrant::RealtimeKit);
    EXPECT_EQ(log[2], "RLIMIT_RTTIME 100000 200000");
}

// SIGXCPU, the soft limit's warning, drops the thread it was made on to
// normal priority in the handler itself, every time, and tells once, on the
// thread's event loop.
TEST(RealtimeValveTest, SigxcpuDropsTheThreadAndTellsOnce) {
    App();
    std::vector<std::string> log;
    PrioritySys os(log);
    sys::ScopedSys scope(os);
    int told = 0;
    RealtimeValve valve([&] { ++told; });
    const std::string drop = "sched_setscheduler " + std::to_string(CurrentThreadId()) + " OTHER|RESET_ON_FORK 0";
    ASSERT_EQ(raise(SIGXCPU), 0);
    EXPECT_EQ(log, std::vector<std::string>{drop});
    EXPECT_EQ(told, 0) << "told inside the handler";
    ASSERT_TRUE(RunUntil([&] { return told == 1; }));
    ASSERT_EQ(raise(SIGXCPU), 0);
    RunLoopFor(50);
    EXPECT_EQ(log, (std::vector<std::string>{drop, drop}));
    EXPECT_EQ(told, 1);
}

// The real Qt DBus client with no system bus behind the address: none at
// once, the bus named as the reason, and the limit left alone.
TEST(ThreadPriorityBus, NoSystemBusIsNormalPriority) {
    App();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zor-test-bus", 1);
    std::vector<std::string> log;
    PrioritySys os(log);
    sys::ScopedSys scope(os);
    const PriorityGrant grant = RaiseThreadPriority(kTid);
    EXPECT_EQ(grant.kind, PriorityGrant::None);
    EXPECT_NE(grant.text.find("RealtimeKit: no system bus"), std::string::npos) << grant.text;
    EXPECT_EQ(log, (std::vector<std::string>{"sched_setscheduler 4242 FIFO|RESET_ON_FORK 1"}));
}

}  // namespace
}  // namespace zor::test
