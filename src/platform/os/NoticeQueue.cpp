#include "platform/os/NoticeQueue.h"

#include <algorithm>
#include <utility>

namespace zor {

std::string GroupThousands(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

NoticeQueue::NoticeQueue(std::string prefix, std::size_t capacity)
    : prefix_(std::move(prefix)), capacity_(std::max<std::size_t>(capacity, 2)) {}

void NoticeQueue::Tell(const std::string& line) {
    if (runOpen_ && line == runLine_) {
        ++repeats_;
        return;
    }
    if (runOpen_ && repeats_ > 0 && !Push(prefix_ + "... " + GroupThousands(repeats_) + " more")) dropped_ += repeats_ - 1;
    runOpen_ = false;
    repeats_ = 0;
    if (!Push(line)) return;
    runOpen_ = true;
    runLine_ = line;
    runWrittenMs_.reset();
}

// A line finds room only with room left for the count of those dropped
// before it, which goes first.
bool NoticeQueue::Push(std::string line) {
    const std::size_t needed = dropped_ > 0 ? 2 : 1;
    if (lines_.size() + needed > capacity_) {
        ++dropped_;
        return false;
    }
    if (dropped_ > 0) {
        lines_.push_back(prefix_ + "... " + GroupThousands(dropped_) + " lines dropped: standard error did not keep up");
        dropped_ = 0;
    }
    lines_.push_back(std::move(line));
    return true;
}

std::optional<std::string> NoticeQueue::Next(int64_t nowMs, bool finishing) {
    if (!lines_.empty()) {
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        // The last line queued is the run's, while a run is open.
        if (lines_.empty() && runOpen_) runWrittenMs_ = nowMs;
        return line;
    }
    if (dropped_ > 0) {
        const uint64_t dropped = std::exchange(dropped_, 0);
        return prefix_ + "... " + GroupThousands(dropped) + " lines dropped: standard error did not keep up";
    }
    if (runOpen_ && runWrittenMs_ && (finishing || nowMs - *runWrittenMs_ >= kCountAfterMs)) {
        runOpen_ = false;
        if (repeats_ > 0) return prefix_ + "... " + GroupThousands(std::exchange(repeats_, 0)) + " more";
    }
    return std::nullopt;
}

int64_t NoticeQueue::WaitMs(int64_t nowMs) const {
    if (!lines_.empty() || dropped_ > 0) return 0;
    if (runOpen_ && runWrittenMs_) return std::max<int64_t>(0, *runWrittenMs_ + kCountAfterMs - nowMs);
    return -1;
}

}  // namespace zor
