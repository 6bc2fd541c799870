#include "platform/real/ThreadPriority.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/os/Sys.h"

namespace zor {

namespace {

constexpr int kRealtimePriority = 1;  // the lowest: above every ordinary thread, below the kernel's own
constexpr int kHighPriorityNice = -15;  // rtkit's floor for nice levels
// rtkit hands out real time only to processes whose RLIMIT_RTTIME hard
// limit is at most its RTTimeUSecMax, 200 ms unless configured otherwise.
constexpr long long kRttimeUsecMax = 200'000;
// A missing rtkit or polkit, or a wedged one, must not hold start-up long.
constexpr int kCallTimeoutMs = 1000;

const char* const kService = "org.freedesktop.RealtimeKit1";
const char* const kPath = "/org/freedesktop/RealtimeKit1";
const char* const kInterface = "org.freedesktop.RealtimeKit1";

class QtRealtimeKit : public RealtimeKitBus {
public:
    QtRealtimeKit() : name_(NextName()), bus_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, name_)) {}
    ~QtRealtimeKit() override { QDBusConnection::disconnectFromBus(name_); }
    QtRealtimeKit(const QtRealtimeKit&) = delete;
    QtRealtimeKit& operator=(const QtRealtimeKit&) = delete;

    RtkitAnswer ReadProperty(const char* name) override {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
        get << QString(kInterface) << QString(name);
        RtkitAnswer answer = Call(get);
        if (answer.status == RtkitAnswer::Done) {
            bool isNumber = false;
            answer.value = reply_.arguments().value(0).value<QDBusVariant>().variant().toLongLong(&isNumber);
            if (!isNumber) answer = {RtkitAnswer::Refused, std::string(name) + " is not a number", 0};
        }
        return answer;
    }

    RtkitAnswer MakeThreadRealtime(uint64_t thread, uint32_t priority) override {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "MakeThreadRealtime");
        call << QVariant::fromValue<qulonglong>(thread) << QVariant::fromValue<uint>(priority);
        return Call(call);
    }

    RtkitAnswer MakeThreadHighPriority(uint64_t thread, int32_t priority) override {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "MakeThreadHighPriority");
        call << QVariant::fromValue<qulonglong>(thread) << QVariant::fromValue<int>(priority);
        return Call(call);
    }

private:
    static QString NextName() {
        static std::atomic<int> count{0};
        return QStringLiteral("zor-rtkit-%1").arg(count++);
    }

    // Blocks without an event loop of its own: nothing else runs meanwhile.
    RtkitAnswer Call(const QDBusMessage& message) {
        if (!bus_.isConnected())
            return {RtkitAnswer::Unreachable, "no system bus (" + bus_.lastError().message().toStdString() + ")", 0};
        reply_ = bus_.call(message, QDBus::Block, kCallTimeoutMs);
        if (reply_.type() == QDBusMessage::ReplyMessage) return {RtkitAnswer::Done, {}, 0};
        const QDBusError error(reply_);
        std::string text = error.message().toStdString();
        if (text.empty()) text = error.name().toStdString();
        return {Unreachable(error) ? RtkitAnswer::Unreachable : RtkitAnswer::Refused, text, 0};
    }

    // Errors that say rtkit is not there to ask, as opposed to its refusal.
    static bool Unreachable(const QDBusError& error) {
        switch (error.type()) {
            case QDBusError::ServiceUnknown:
            case QDBusError::NoReply:
            case QDBusError::Timeout:
            case QDBusError::TimedOut:
            case QDBusError::Disconnected:
            case QDBusError::NoServer:
            case QDBusError::NoNetwork:
            case QDBusError::BadAddress:
                return true;
            default:
                return error.name().startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn."));
        }
    }

    QString name_;
    QDBusConnection bus_;
    QDBusMessage reply_;
};

PriorityGrant NormalPriority(const std::string& fifoRefusal, const std::string& rtkitRefusal) {
    return {PriorityGrant::None,
            "zor: keyer thread at normal priority (SCHED_FIFO: " + fifoRefusal + "; RealtimeKit: " + rtkitRefusal + ")"};
}

// The safety valve's soft limit for a hard one: half of it, and without a
// hard limit (SCHED_FIFO as root) kValveUsec, so that the valve's SIGXCPU
// comes with time to spare before the kernel's SIGKILL (RealtimeValve.h).
constexpr rlim_t kValveUsec = 100'000;

rlim_t ValveSoftLimit(rlim_t hard) { return hard == RLIM_INFINITY ? kValveUsec : hard / 2; }

// Brings this process's RLIMIT_RTTIME within hardMax (RLIM_INFINITY: the
// hard limit as it is) with the valve's soft limit below it; lower limits
// already there stay. A hard limit once lowered cannot be raised again
// without privilege, which the process lacks anyway if it has come this far.
bool BoundRealtimeBudget(rlim_t hardMax, std::string& error) {
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    sys::Current().GetRlimit(RLIMIT_RTTIME, &limit);
    const rlim_t hard = std::min(limit.rlim_max, hardMax);
    const rlim_t soft = std::min(limit.rlim_cur, ValveSoftLimit(hard));
    if (limit.rlim_max == hard && limit.rlim_cur == soft) return true;
    limit = {soft, hard};
    if (sys::Current().SetRlimit(RLIMIT_RTTIME, &limit) == 0) return true;
    error = std::string("RLIMIT_RTTIME: ") + sys::ErrorText(errno);
    return false;
}

}  // namespace

std::unique_ptr<RealtimeKitBus> ConnectRealtimeKit() { return std::make_unique<QtRealtimeKit>(); }

PriorityGrant RaiseThreadPriority(pid_t tid, const RealtimeKitConnector& connect) {
    if (sys::Current().SetThreadScheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, kRealtimePriority) == 0) {
        // No kill to come without a hard limit, but the valve still gives the
        // processor back from a thread that no longer blocks.
        std::string unused;
        BoundRealtimeBudget(RLIM_INFINITY, unused);
        return {PriorityGrant::Fifo, "zor: keyer thread at real-time priority (SCHED_FIFO 1)"};
    }
    const std::string fifoRefusal = sys::ErrorText(errno);

    std::unique_ptr<RealtimeKitBus> rtkit = connect();
    // The first request also tells whether rtkit is there at all.
    const RtkitAnswer budget = rtkit->ReadProperty("RTTimeUSecMax");
    if (budget.status == RtkitAnswer::Unreachable) return NormalPriority(fifoRefusal, budget.error);
    const long long usecMax =
        budget.status == RtkitAnswer::Done && budget.value > 0 ? std::min(budget.value, kRttimeUsecMax) : kRttimeUsecMax;

    std::string realtimeRefusal;
    if (BoundRealtimeBudget(static_cast<rlim_t>(usecMax), realtimeRefusal)) {
        const RtkitAnswer realtime = rtkit->MakeThreadRealtime(static_cast<uint64_t>(tid), kRealtimePriority);
        if (realtime.status == RtkitAnswer::Done)
            return {PriorityGrant::RealtimeKit, "zor: keyer thread at real-time priority (SCHED_RR 1 through RealtimeKit)"};
        if (realtime.status == RtkitAnswer::Unreachable) return NormalPriority(fifoRefusal, realtime.error);
        realtimeRefusal = realtime.error;
    }

    const RtkitAnswer high = rtkit->MakeThreadHighPriority(static_cast<uint64_t>(tid), kHighPriorityNice);
    if (high.status == RtkitAnswer::Done)
        return {PriorityGrant::HighPriority,
                "zor: keyer thread at high priority (nice -15 through RealtimeKit; real time refused: " +
                    realtimeRefusal + ")"};
    return NormalPriority(fifoRefusal, realtimeRefusal + "; nice -15: " + high.error);
}

PriorityGrant RaiseThreadPriority(pid_t tid) { return RaiseThreadPriority(tid, ConnectRealtimeKit); }

}  // namespace zor
