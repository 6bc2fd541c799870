#include "platform/real/CuseSession.h"

#define FUSE_USE_VERSION 31
#include <cuse_lowlevel.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <vector>

#include "platform/os/Sys.h"
#include "platform/real/CuseSerial.h"

namespace zor {

namespace {

// What waits for the host's reads, at most.
constexpr std::size_t kToHostMax = 4096;
// Bytes taken from the keyer's pipe at a time.
constexpr std::size_t kPipeChunk = 512;

int64_t NowNs() {
    timespec now{};
    sys::Current().ClockGetTime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

ssize_t SessionRead(int fd, void* buffer, size_t size, void*) { return sys::Current().Read(fd, buffer, size); }

// A reply must reach the kernel in one write.
ssize_t SessionWritev(int fd, struct iovec* iov, int count, void*) {
    std::vector<char> whole;
    for (int i = 0; i < count; ++i) {
        const char* base = static_cast<const char*>(iov[i].iov_base);
        whole.insert(whole.end(), base, base + iov[i].iov_len);
    }
    return sys::Current().Write(fd, whole.data(), whole.size());
}

}  // namespace

struct CuseSession::State {
    std::atomic<bool>* ready = nullptr;
    fuse_session* session = nullptr;
    sys::Fd keyer;  // the socket to the keyer thread: its bytes in, the host's out
    CuseSerial serial;
    std::deque<char> toHost;
    LineCounts counts;
    int opens = 0;
    sys::Fd goneWrite;  // a byte for each last release (CuseSession::HostsGoneFd)

    struct PendingRead {
        fuse_req_t req;
        std::size_t size;
        std::size_t min;       // bytes that end the wait (0: the first timeout or byte)
        int64_t timeoutNs;     // VTIME, 0 for none
        int64_t deadline = 0;  // when the wait ends without min bytes (0: not running)
    };
    struct PendingWrite {
        fuse_req_t req;
        std::string bytes;
        std::size_t done = 0;
    };
    std::list<PendingRead> reads;
    std::list<PendingWrite> writes;
    std::list<fuse_req_t> lineWaits;  // TIOCMIWAIT
    // The newest poll handle of each open file (the kernel's handle is the
    // file's, so the newest stands for every earlier one).
    std::map<uint64_t, fuse_pollhandle*> polls;
    uint64_t nextFile = 1;

    void TakeFromKeyer();
    void FlushToHost();
    void ServeReads(int64_t now);
    void PushWrites();
    void NotifyPolls();
    int64_t NextDeadline() const;
    void EndAll();
    // A request interrupted while it waits: true when it was waiting here.
    bool Forget(fuse_req_t req, std::size_t& written);
};

namespace {

CuseSession::State& StateOf(fuse_req_t req) { return *static_cast<CuseSession::State*>(fuse_req_userdata(req)); }

bool NonBlocking(const fuse_file_info* fi) { return fi != nullptr && (fi->flags & O_NONBLOCK) != 0; }

void Interrupted(fuse_req_t req, void* data) {
    auto& state = *static_cast<CuseSession::State*>(data);
    std::size_t written = 0;
    if (!state.Forget(req, written)) return;
    // A write that was partly taken tells how much, as write(2) does.
    if (written > 0) fuse_reply_write(req, written);
    else fuse_reply_err(req, EINTR);
}

void OnInitDone(void* data) {
    auto& state = *static_cast<CuseSession::State*>(data);
    state.ready->store(true, std::memory_order_release);
}

void OnOpen(fuse_req_t req, fuse_file_info* fi) {
    auto& state = StateOf(req);
    const fuse_ctx* ctx = fuse_req_ctx(req);
    // A serial port in exclusive mode is refused to all but root.
    if (state.serial.Exclusive() && (ctx == nullptr || ctx->uid != 0)) {
        fuse_reply_err(req, EBUSY);
        return;
    }
    const bool first = state.opens == 0;
    ++state.opens;
    // A port's first open starts with an empty input queue.
    if (first) state.FlushToHost();
    state.serial.Opened(first);
    fi->fh = state.nextFile++;
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fuse_reply_open(req, fi);
}

void OnRelease(fuse_req_t req, fuse_file_info* fi) {
    auto& state = StateOf(req);
    if (auto it = state.polls.find(fi->fh); it != state.polls.end()) {
        fuse_pollhandle_destroy(it->second);
        state.polls.erase(it);
    }
    const bool wasOpen = state.opens > 0;
    if (wasOpen) --state.opens;
    state.serial.Closed(state.opens == 0);
    // The host's writes are all in the keyer's socket by now (a release
    // comes once no write of its file runs); a full pipe already tells.
    if (wasOpen && state.opens == 0) {
        const char byte = 0;
        (void)sys::Current().Write(state.goneWrite.Get(), &byte, 1);
    }
    fuse_reply_err(req, 0);
}

void OnFlush(fuse_req_t req, fuse_file_info*) { fuse_reply_err(req, 0); }
void OnFsync(fuse_req_t req, int, fuse_file_info*) { fuse_reply_err(req, 0); }

void OnRead(fuse_req_t req, size_t size, off_t, fuse_file_info* fi) {
    auto& state = StateOf(req);
    if (size == 0) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    const uint8_t vmin = state.serial.Settings().cc[VMIN];
    const uint8_t vtime = state.serial.Settings().cc[VTIME];
    CuseSession::State::PendingRead read{req, size, std::min<std::size_t>(vmin, size), int64_t{vtime} * 100'000'000};
    if (NonBlocking(fi)) {
        if (state.toHost.empty() || !state.reads.empty()) {
            fuse_reply_err(req, EAGAIN);
            return;
        }
        read.min = 1;
    } else if (vmin == 0 && vtime == 0) {
        read.min = 0;  // whatever is there, at once
    } else if (vmin == 0) {
        read.deadline = NowNs() + read.timeoutNs;
    }
    state.reads.push_back(read);
    fuse_req_interrupt_func(req, Interrupted, &state);
    state.ServeReads(NowNs());
}

void OnWrite(fuse_req_t req, const char* buffer, size_t size, off_t, fuse_file_info* fi) {
    auto& state = StateOf(req);
    if (size == 0) {
        fuse_reply_write(req, 0);
        return;
    }
    std::size_t done = 0;
    if (state.writes.empty()) {
        const ssize_t wrote = sys::Current().Write(state.keyer.Get(), buffer, size);
        if (wrote < 0 && errno != EAGAIN) {
            fuse_reply_err(req, EIO);
            return;
        }
        done = wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
        state.counts.hostWrote += static_cast<uint32_t>(done);
    }
    if (done == size || (NonBlocking(fi) && done > 0)) {
        fuse_reply_write(req, done);
        return;
    }
    if (NonBlocking(fi)) {
        fuse_reply_err(req, EAGAIN);
        return;
    }
    // A blocking write waits for room, as a port's does.
    state.writes.push_back({req, std::string(buffer + done, size - done), done});
    fuse_req_interrupt_func(req, Interrupted, &state);
}

void OnPoll(fuse_req_t req, fuse_file_info* fi, fuse_pollhandle* ph) {
    auto& state = StateOf(req);
    if (ph != nullptr) {
        fuse_pollhandle*& kept = state.polls[fi->fh];
        if (kept != nullptr) fuse_pollhandle_destroy(kept);
        kept = ph;
    }
    unsigned events = 0;
    if (!state.toHost.empty()) events |= POLLIN | POLLRDNORM;
    if (state.writes.empty()) events |= POLLOUT | POLLWRNORM;
    fuse_reply_poll(req, events);
}

void OnIoctl(fuse_req_t req, int cmd, void* arg, fuse_file_info*, unsigned flags, const void* in, size_t inSize,
             size_t outSize) {
    auto& state = StateOf(req);
    IoctlCall call;
    call.cmd = static_cast<unsigned>(cmd);
    call.arg = reinterpret_cast<uintptr_t>(arg);
    call.compat = (flags & FUSE_IOCTL_COMPAT) != 0;
    const auto* bytes = static_cast<const uint8_t*>(in);
    if (inSize > 0) call.in.assign(bytes, bytes + inSize);
    call.outSize = outSize;
    LineCounts counts = state.counts;
    counts.toHost = state.toHost.size();
    IoctlAnswer answer = state.serial.Answer(call, counts);
    if (answer.flushToHost) state.FlushToHost();
    switch (answer.kind) {
    case IoctlAnswer::Kind::Retry: {
        iovec inIov{arg, answer.inLength};
        iovec outIov{arg, answer.outLength};
        fuse_reply_ioctl_retry(req, answer.inLength ? &inIov : nullptr, answer.inLength ? 1 : 0,
                               answer.outLength ? &outIov : nullptr, answer.outLength ? 1 : 0);
        return;
    }
    case IoctlAnswer::Kind::Done:
        fuse_reply_ioctl(req, answer.result, answer.out.empty() ? nullptr : answer.out.data(), answer.out.size());
        return;
    case IoctlAnswer::Kind::Error:
        fuse_reply_err(req, answer.error);
        return;
    case IoctlAnswer::Kind::Wait:
        state.lineWaits.push_back(req);
        fuse_req_interrupt_func(req, Interrupted, &state);
        return;
    }
}

}  // namespace

bool CuseSession::State::Forget(fuse_req_t req, std::size_t& written) {
    const std::size_t before = reads.size() + writes.size() + lineWaits.size();
    reads.remove_if([req](const PendingRead& r) { return r.req == req; });
    writes.remove_if([req, &written](const PendingWrite& w) {
        if (w.req != req) return false;
        written = w.done;
        return true;
    });
    lineWaits.remove(req);
    return reads.size() + writes.size() + lineWaits.size() != before;
}

void CuseSession::State::FlushToHost() {
    toHost.clear();
    char discard[kPipeChunk];
    for (int n = 0; n < 64; ++n)
        if (sys::Current().Read(keyer.Get(), discard, sizeof discard) <= 0) break;
}

void CuseSession::State::TakeFromKeyer() {
    char buffer[kPipeChunk];
    const std::size_t room = opens > 0 ? kToHostMax - toHost.size() : sizeof buffer;
    const ssize_t got = sys::Current().Read(keyer.Get(), buffer, std::min(room, sizeof buffer));
    if (got <= 0) return;
    // With no host on the line the bytes go where a port's go: nowhere.
    if (opens == 0) return;
    const bool wasEmpty = toHost.empty();
    toHost.insert(toHost.end(), buffer, buffer + got);
    if (wasEmpty) NotifyPolls();
}

void CuseSession::State::ServeReads(int64_t now) {
    while (!reads.empty()) {
        PendingRead& read = reads.front();
        const std::size_t have = toHost.size();
        // VMIN with VTIME: the timer runs once a byte has come (from the
        // first, not each: a host's WinKeyer answers come whole).
        if (read.min > 0 && read.timeoutNs > 0 && have > 0 && read.deadline == 0) read.deadline = now + read.timeoutNs;
        const bool timedOut = read.deadline != 0 && now >= read.deadline;
        bool serve = false;
        if (read.min == 0) serve = read.deadline == 0 || have > 0 || timedOut;
        else serve = have >= read.min || (timedOut && have > 0);
        if (!serve) return;
        const std::size_t n = std::min(read.size, have);
        std::string bytes(toHost.begin(), toHost.begin() + static_cast<std::ptrdiff_t>(n));
        toHost.erase(toHost.begin(), toHost.begin() + static_cast<std::ptrdiff_t>(n));
        counts.hostRead += static_cast<uint32_t>(n);
        const fuse_req_t req = read.req;
        reads.pop_front();
        fuse_req_interrupt_func(req, nullptr, nullptr);
        fuse_reply_buf(req, bytes.data(), bytes.size());
    }
}

void CuseSession::State::PushWrites() {
    while (!writes.empty()) {
        PendingWrite& write = writes.front();
        const ssize_t wrote = sys::Current().Write(keyer.Get(), write.bytes.data(), write.bytes.size());
        if (wrote <= 0) return;
        counts.hostWrote += static_cast<uint32_t>(wrote);
        write.bytes.erase(0, static_cast<std::size_t>(wrote));
        write.done += static_cast<std::size_t>(wrote);
        if (!write.bytes.empty()) return;
        const fuse_req_t req = write.req;
        const std::size_t done = write.done;
        writes.pop_front();
        fuse_req_interrupt_func(req, nullptr, nullptr);
        fuse_reply_write(req, done);
    }
    NotifyPolls();
}

void CuseSession::State::NotifyPolls() {
    for (const auto& [file, ph] : polls) {
        fuse_lowlevel_notify_poll(ph);
        fuse_pollhandle_destroy(ph);
    }
    polls.clear();
}

int64_t CuseSession::State::NextDeadline() const {
    int64_t next = 0;
    for (const PendingRead& read : reads)
        if (read.deadline != 0 && (next == 0 || read.deadline < next)) next = read.deadline;
    return next;
}

void CuseSession::State::EndAll() {
    auto end = [](fuse_req_t req) {
        fuse_req_interrupt_func(req, nullptr, nullptr);
        fuse_reply_err(req, EIO);
    };
    for (const PendingRead& r : reads) end(r.req);
    for (const PendingWrite& w : writes) end(w.req);
    for (fuse_req_t req : lineWaits) end(req);
    reads.clear();
    writes.clear();
    lineWaits.clear();
    for (const auto& [file, ph] : polls) fuse_pollhandle_destroy(ph);
    polls.clear();
}

std::unique_ptr<CuseSession> CuseSession::Start(const std::string& name, sys::Fd keyer, std::string& failure) {
    const int device = sys::Current().Open("/dev/cuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        failure = std::string("/dev/cuse: ") + sys::ErrorText(errno);
        return nullptr;
    }
    std::unique_ptr<CuseSession> self(new CuseSession);
    int stop[2];
    if (sys::Current().Pipe2(stop, O_NONBLOCK | O_CLOEXEC) != 0) {
        failure = std::string("CUSE: ") + sys::ErrorText(errno);
        sys::Current().Close(device);
        return nullptr;
    }
    self->stopRead_ = sys::Fd(stop[0]);
    self->stopWrite_ = sys::Fd(stop[1]);
    int gone[2];
    if (sys::Current().Pipe2(gone, O_NONBLOCK | O_CLOEXEC) != 0) {
        failure = std::string("CUSE: ") + sys::ErrorText(errno);
        sys::Current().Close(device);
        return nullptr;
    }
    self->goneRead_ = sys::Fd(gone[0]);
    self->state_ = std::make_unique<State>();
    State& state = *self->state_;
    state.goneWrite = sys::Fd(gone[1]);
    state.ready = &self->ready_;
    state.keyer = std::move(keyer);

    static const cuse_lowlevel_ops ops = [] {
        cuse_lowlevel_ops o{};
        o.init_done = OnInitDone;
        o.open = OnOpen;
        o.read = OnRead;
        o.write = OnWrite;
        o.flush = OnFlush;
        o.release = OnRelease;
        o.fsync = OnFsync;
        o.ioctl = OnIoctl;
        o.poll = OnPoll;
        return o;
    }();
    const std::string devname = "DEVNAME=" + name;
    const char* info[] = {devname.c_str()};
    cuse_info ci{};
    ci.dev_info_argc = 1;
    ci.dev_info_argv = info;
    // TCGETS and its kind carry no size in their number.
    ci.flags = CUSE_UNRESTRICTED_IOCTL;
    char program[] = "zor";
    char* argv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    state.session = cuse_lowlevel_new(&args, &ci, &ops, &state);
    fuse_opt_free_args(&args);
    if (state.session == nullptr) {
        failure = "CUSE: the session could not be made";
        sys::Current().Close(device);
        return nullptr;
    }
    static const fuse_custom_io io = [] {
        fuse_custom_io i{};
        i.read = SessionRead;
        i.writev = SessionWritev;
        return i;
    }();
    // From here on the session closes the descriptor.
    if (fuse_session_custom_io(state.session, &io, device) != 0) {
        failure = "CUSE: the session could not take /dev/cuse";
        sys::Current().Close(device);
        fuse_session_destroy(state.session);
        state.session = nullptr;
        return nullptr;
    }
    self->thread_ = std::thread([s = self.get()] { s->Run(); });
    return self;
}

CuseSession::~CuseSession() {
    if (thread_.joinable()) {
        const char byte = 0;
        sys::Current().Write(stopWrite_.Get(), &byte, 1);
        thread_.join();
    }
    if (state_ && state_->session != nullptr) fuse_session_destroy(state_->session);
}

void CuseSession::Run() {
    pthread_setname_np(pthread_self(), "zor-winkey-cuse");
    State& state = *state_;
    fuse_buf buffer{};
    const int fuseFd = fuse_session_fd(state.session);
    for (;;) {
        pollfd fds[3] = {};
        fds[0] = {fuseFd, POLLIN, 0};
        fds[1] = {stopRead_.Get(), POLLIN, 0};
        // The keyer's bytes are taken while the host's queue has room; a
        // host's write that waits, when the keyer has room for it.
        const bool room = state.opens == 0 || state.toHost.size() < kToHostMax;
        const short events = static_cast<short>((room ? POLLIN : 0) | (state.writes.empty() ? 0 : POLLOUT));
        fds[2] = {events != 0 ? state.keyer.Get() : -1, events, 0};
        int timeoutMs = -1;
        if (const int64_t next = state.NextDeadline(); next != 0)
            timeoutMs = static_cast<int>(std::max<int64_t>(0, (next - NowNs() + 999'999) / 1'000'000));
        const int ready = sys::Current().Poll(fds, 3, timeoutMs);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        if (fds[0].revents & POLLIN) {
            const int got = fuse_session_receive_buf(state.session, &buffer);
            if (got == -EINTR || got == -EAGAIN) continue;
            if (got <= 0) break;  // the kernel ended the device
            fuse_session_process_buf(state.session, &buffer);
            if (fuse_session_exited(state.session)) break;
        }
        if (fds[2].revents & (POLLHUP | POLLERR)) break;  // the keyer's end has gone
        if (fds[2].revents & POLLIN) state.TakeFromKeyer();
        if (fds[2].revents & POLLOUT) state.PushWrites();
        state.ServeReads(NowNs());
    }
    state.EndAll();
    std::free(buffer.mem);
    state.keyer.Reset();  // the keyer thread reads the end of the line
    ended_.store(true, std::memory_order_release);
}

}  // namespace zor
