#include "platform/real/WinkeyStream.h"

#include <QObject>
#include <QTimer>
#include <cerrno>
#include <utility>

#include "platform/os/NoticeQueue.h"
#include "platform/os/Sys.h"
#include "platform/real/ArrivedInput.h"
#include "platform/real/FdWatch.h"

namespace zor {

WinkeyStream::WinkeyStream(int fd, std::string where, WinKeyerLine::Receiver onBytes, Lost onLost,
                           ArrivedInput* first, std::function<void()> before)
    : fd_(fd),
      where_(std::move(where)),
      onBytes_(std::move(onBytes)),
      onLost_(std::move(onLost)),
      first_(first),
      before_(std::move(before)),
      alive_(std::make_shared<bool>(true)) {
    watch_ = std::make_unique<FdWatch>(fd_, [this] { Drain(); });
    if (first_ != nullptr) first_->Watch(fd_, [this] { Drain(); });
    pause_ = std::make_unique<QTimer>();
    pause_->setSingleShot(true);
    pause_->setTimerType(Qt::PreciseTimer);
    pause_->setInterval(kPauseMs);
    QObject::connect(pause_.get(), &QTimer::timeout, [this] {
        if (watch_) watch_->SetEnabled(true);
    });
}

WinkeyStream::~WinkeyStream() {
    *alive_ = false;
    if (first_ != nullptr && watch_) first_->Forget(fd_);
}

void WinkeyStream::Drain() {
    // A handler may close the line, and with it this stream.
    const std::shared_ptr<bool> alive = alive_;
    if (before_) before_();
    if (!*alive || lost_) return;
    unslept_.Look();
    int taken = 0;
    while (taken < kBytesPerWakeUp) {
        char buffer[256];
        const ssize_t got = sys::Current().Read(fd_, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The end of the line (a hang-up) or its failure: not watched
            // again, so a line that stays in that state costs nothing.
            Lose(got == 0 ? 0 : errno);
            return;
        }
        taken += static_cast<int>(got);
        unslept_.Add(static_cast<int>(got));
        const WinKeyerLine::Receiver receiver = onBytes_;
        if (receiver) receiver(std::string(buffer, static_cast<size_t>(got)));
        if (!*alive || lost_) return;
    }
    if (unslept_.Count() < kBytesBeforePause) return;
    unslept_.Reset();
    if (watch_ && pause_) {
        watch_->SetEnabled(false);
        pause_->start();
    }
}

void WinkeyStream::Lose(int error) {
    lost_ = true;
    if (first_ != nullptr) first_->Forget(fd_);
    watch_.reset();
    if (pause_) pause_->stop();
    const Lost lost = onLost_;
    if (lost) lost(error);
}

void WinkeyStream::Send(const std::string& bytes) {
    if (bytes.empty() || lost_) return;
    const ssize_t sent = sys::Current().Write(fd_, bytes.data(), bytes.size());
    const size_t went = sent > 0 ? static_cast<size_t>(sent) : 0;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // A line that fails to write fails to read as well: its reading
        // tells of it.
        return;
    }
    if (went == bytes.size()) {
        if (stalled_) {
            notice_ = where_ + ": the host reads again; " + GroupThousands(dropped_) + " bytes were dropped meanwhile";
            stalled_ = false;
            dropped_ = 0;
        }
        return;
    }
    dropped_ += bytes.size() - went;
    if (!stalled_) {
        stalled_ = true;
        notice_ = where_ + ": the host reads nothing; what the keyer sends it is dropped";
    }
}

std::string WinkeyStream::TakeNotice() { return std::exchange(notice_, {}); }

}  // namespace zor
