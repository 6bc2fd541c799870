#include "platform/os/StderrNotices.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/os/ClockWait.h"
#include "platform/os/NoticeQueue.h"
#include "platform/os/Sys.h"

namespace zor {

namespace {

// A mutex with priority inheritance (std::mutex has none).
class PiMutex {
public:
    PiMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~PiMutex() { pthread_mutex_destroy(&mutex_); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

std::atomic<Notices*> g_standardError{nullptr};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The whole line, or as much as the descriptor takes before it fails.
void WriteLine(int fd, const std::string& line) {
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = sys::Current().Write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

struct StderrNotices::Shared {
    explicit Shared(int descriptor) : fd(descriptor) {}

    const int fd;
    PiMutex mutex;
    NoticeQueue queue;      // under mutex
    bool finishing = false;  // under mutex
    WakeWord told;      // changes at every Tell and at Finish: the writer's wake-up
    WakeWord finished;  // changes once, when the writer ends

    void Run() {
        std::unique_lock<PiMutex> lock(mutex);
        for (;;) {
            const uint32_t seen = told.Load();
            if (auto line = queue.Next(NowMs(), finishing)) {
                lock.unlock();
                WriteLine(fd, *line + "\n");
                lock.lock();
                continue;
            }
            if (finishing) break;
            // Until a line is told, or a count is due (-1: no count open).
            const int64_t wait = queue.WaitMs(NowMs());
            lock.unlock();
            if (wait != 0) told.SleepWhile(seen, wait);
            lock.lock();
        }
        finished.Bump();
    }
};

StderrNotices::StderrNotices(int fd) : shared_(std::make_shared<Shared>(fd)) {
    // The thread holds the shared part, so it may outlive this object when a
    // stalled terminal keeps it in write().
    writer_ = std::thread([shared = shared_] { shared->Run(); });
}

StderrNotices::~StderrNotices() { Finish(kFinishMs); }

void StderrNotices::Tell(const std::string& line) {
    {
        std::lock_guard<PiMutex> lock(shared_->mutex);
        if (shared_->finishing) return;
        shared_->queue.Tell(line);
    }
    shared_->told.Bump();
}

void StderrNotices::Finish(int ms) {
    std::lock_guard<std::mutex> once(finishing_);
    if (!writer_.joinable()) return;
    {
        std::lock_guard<PiMutex> lock(shared_->mutex);
        shared_->finishing = true;
    }
    shared_->told.Bump();
    shared_->finished.SleepWhile(0, std::max(ms, 0));
    if (shared_->finished.Load() != 0)
        writer_.join();
    else
        writer_.detach();
}

void TellStandardError(const std::string& line) {
    if (Notices* notices = g_standardError.load()) {
        notices->Tell(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void InstallStandardError(Notices* notices) { g_standardError.store(notices); }

}  // namespace zor
