#include "platform/real/ArrivedInput.h"

#include <poll.h>

#include <algorithm>

#include "platform/os/Sys.h"

namespace zor {

namespace {

// The watched sources are the UDP socket and the signal pipe.
constexpr std::size_t kMaxSources = 8;

// What the notifier would call the handler for; a descriptor closed behind
// our back (POLLNVAL) has nothing to take.
bool Readable(const pollfd& p) { return (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0; }

}  // namespace

void ArrivedInput::Watch(int fd, Take take) {
    Forget(fd);
    if (fd < 0 || sources_.size() >= kMaxSources) return;
    sources_.push_back({fd, nextId_++, std::move(take)});
}

void ArrivedInput::Forget(int fd) {
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(), [fd](const Source& s) { return s.fd == fd; }),
                   sources_.end());
}

bool ArrivedInput::Arrived() const {
    if (sources_.empty()) return false;
    pollfd fds[kMaxSources];
    for (std::size_t i = 0; i < sources_.size(); ++i) fds[i] = {sources_[i].fd, POLLIN, 0};
    if (sys::Current().Poll(fds, sources_.size(), 0) <= 0) return false;
    return std::any_of(fds, fds + sources_.size(), [](const pollfd& p) { return Readable(p); });
}

bool ArrivedInput::TakeArrived() {
    if (sources_.empty()) return false;
    pollfd fds[kMaxSources];
    uint64_t ids[kMaxSources];
    const std::size_t count = sources_.size();
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = {sources_[i].fd, POLLIN, 0};
        ids[i] = sources_[i].id;
    }
    if (sys::Current().Poll(fds, count, 0) <= 0) return false;
    bool took = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!Readable(fds[i])) continue;
        // An earlier handler may have forgotten this source (the port closed).
        const auto it =
            std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == ids[i]; });
        if (it == sources_.end() || !it->take) continue;
        const Take take = it->take;  // a copy: the handler may forget itself
        take();
        took = true;
    }
    return took;
}

}  // namespace zor
