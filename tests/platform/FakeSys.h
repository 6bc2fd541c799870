// Stand-in system calls: serial and parallel devices in memory, a log of
// every call made on them, and failures on demand. Calls on descriptors it
// did not open (timers, pipes) go to the real system.
#pragma once

#include <fcntl.h>
#include <linux/ppdev.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <iterator>
#include <unistd.h>
#include <sys/sysmacros.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/real/SerialDevice.h"
#include "platform/os/Sys.h"

namespace zor::test {

struct FakeTty {
    int modem = 0;  // TIOCM_* bits, outputs and inputs
    bool modemLines = true;
    bool countsChanges = true;
    serial_icounter_struct counts{};
    termios attributes{};
    std::vector<uint8_t> sent;
};

struct FakeParport {
    uint8_t data = 0, status = 0, control = 0;
    bool claimed = false;
    int claimError = 0;
};

struct FakeNode {
    enum Kind { kTty, kParport, kPlainFile } kind = kTty;
    int openError = 0;
    // Another process holds its flock.
    bool lockedElsewhere = false;
    FakeTty tty;
    FakeParport parport;
};

// What FakeSys::Exit throws: the process would have ended with status.
struct FakeExit {
    int status;
};

class FakeSys : public sys::RealSys {
public:
    std::map<std::string, FakeNode> nodes;
    std::map<std::string, std::string> links;  // name -> target
    std::vector<std::string> log;
    int lastOpenFlags = 0;
    // Every call on an open fake device fails with this while it is not 0.
    int failWith = 0;
    // The next write() fails with this once.
    int writeErrorOnce = 0;
    // fork() and socketpair() fail with these while they are not 0; a fork
    // that works starts no process: it gives the next of kFirstChild's PIDs.
    int forkError = 0;
    int socketPairError = 0;
    static constexpr pid_t kFirstChild = 900000;
    std::vector<pid_t> children;
    std::vector<pid_t> reaped;
    // One ioctl request that fails on an open fake device, the others
    // working: a USB-serial adapter pulled out fails TIOCMSET with EIO while
    // the keyer's first call of a write, TIOCMGET, may still have gone through.
    struct {
        unsigned long request = 0;
        int error = 0;
        int times = 0;  // how many calls fail; -1 every one
    } failIoctl;

    FakeNode& Tty(const std::string& path) {
        FakeNode& node = nodes[path];
        node.kind = FakeNode::kTty;
        cfsetispeed(&node.tty.attributes, B9600);
        cfsetospeed(&node.tty.attributes, B9600);
        node.tty.attributes.c_cflag |= CRTSCTS;
        return node;
    }
    FakeNode& Parport(const std::string& path) {
        FakeNode& node = nodes[path];
        node.kind = FakeNode::kParport;
        return node;
    }
    void Link(const std::string& name, const std::string& target) { links[name] = target; }
    FakeNode& Node(const std::string& path) { return nodes.at(Resolve(path)); }
    size_t OpenCount() const { return fds_.size(); }

    // What /proc/locks reads; empty: there is none. Not logged: it is a
    // look-up, not a call on a device.
    std::string procLocks;
    // The device number and inode Stat gives a node: 00:05 and its place
    // among the nodes, counted from 100.
    unsigned long InodeOf(const std::string& path) const {
        return 100 + static_cast<unsigned long>(std::distance(nodes.begin(), nodes.find(Resolve(path))));
    }

    int Open(const char* path, int flags) override {
        if (std::string(path) == "/proc/locks") {
            if (procLocks.empty()) return Fail(ENOENT);
            const int fd = ::memfd_create("locks", MFD_CLOEXEC);
            if (fd < 0 || ::write(fd, procLocks.data(), procLocks.size()) < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return -1;
            return fd;
        }
        log.push_back(std::string("open ") + path);
        lastOpenFlags = flags;
        auto it = nodes.find(Resolve(path));
        if (it == nodes.end()) return Fail(ENOENT);
        if (it->second.openError != 0) return Fail(it->second.openError);
        // Like the kernel, opening a tty raises DTR and RTS.
        if (it->second.kind == FakeNode::kTty && it->second.tty.modemLines) it->second.tty.modem |= TIOCM_DTR | TIOCM_RTS;
        const int fd = nextFd_++;
        fds_[fd] = it->first;
        return fd;
    }

    int Close(int fd) override {
        if (fds_.erase(fd) == 0) return RealSys::Close(fd);
        log.push_back("close");
        return 0;
    }

    ssize_t Write(int fd, const void* buffer, size_t size) override {
        FakeNode* node = Find(fd);
        if (node == nullptr) return RealSys::Write(fd, buffer, size);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        log.push_back("write " + Hex(bytes[0]));
        if (failWith != 0) return Fail(failWith);
        if (writeErrorOnce != 0) return Fail(std::exchange(writeErrorOnce, 0));
        node->tty.sent.insert(node->tty.sent.end(), bytes, bytes + size);
        return static_cast<ssize_t>(size);
    }

    [[noreturn]] void Exit(int status) override { throw FakeExit{status}; }

    pid_t Fork() override {
        log.push_back("fork");
        if (forkError != 0) return Fail(forkError);
        children.push_back(kFirstChild + static_cast<pid_t>(children.size()));
        return children.back();
    }

    int SocketPair(int domain, int type, int protocol, int fds[2]) override {
        if (socketPairError != 0) return Fail(socketPairError);
        return RealSys::SocketPair(domain, type, protocol, fds);
    }

    pid_t WaitPid(pid_t pid, int* status, int options) override {
        if (pid < kFirstChild) return RealSys::WaitPid(pid, status, options);
        reaped.push_back(pid);
        if (status != nullptr) *status = 0;
        return pid;
    }

    int Flock(int fd, int operation) override {
        FakeNode* node = Find(fd);
        if (node == nullptr) return RealSys::Flock(fd, operation);
        log.push_back((operation & LOCK_UN) != 0 ? "unlock" : "lock");
        if ((operation & LOCK_EX) != 0 && node->lockedElsewhere) return Fail(EWOULDBLOCK);
        return 0;
    }

    int TcGetAttr(int fd, termios* attributes) override {
        FakeNode* node = Find(fd);
        if (node == nullptr) return RealSys::TcGetAttr(fd, attributes);
        log.push_back("tcgetattr");
        if (failWith != 0) return Fail(failWith);
        if (node->kind != FakeNode::kTty) return Fail(ENOTTY);
        *attributes = node->tty.attributes;
        return 0;
    }

    int TcSetAttr(int fd, int action, const termios* attributes) override {
        FakeNode* node = Find(fd);
        if (node == nullptr) return RealSys::TcSetAttr(fd, action, attributes);
        log.push_back("tcsetattr");
        if (failWith != 0) return Fail(failWith);
        if (node->kind != FakeNode::kTty) return Fail(ENOTTY);
        node->tty.attributes = *attributes;
        return 0;
    }

    int Stat(const char* path, struct stat* status) override {
        auto it = nodes.find(Resolve(path));
        if (it == nodes.end()) return RealSys::Stat(path, status);
        *status = {};
        status->st_mode = (it->second.kind == FakeNode::kPlainFile ? S_IFREG : S_IFCHR) | 0660;
        status->st_dev = makedev(0, 5);
        status->st_ino = InodeOf(path);
        return 0;
    }

    int Lstat(const char* path, struct stat* status) override {
        if (links.count(path) != 0 || nodes.count(path) != 0) {
            *status = {};
            return 0;
        }
        return Fail(ENOENT);
    }

    ssize_t ReadLink(const char* path, char* buffer, size_t size) override {
        auto it = links.find(path);
        if (it == links.end()) return Fail(EINVAL);
        const size_t length = std::min(size, it->second.size());
        std::memcpy(buffer, it->second.data(), length);
        return static_cast<ssize_t>(length);
    }

    int Ioctl(int fd, unsigned long request, void* arg) override {
        FakeNode* node = Find(fd);
        if (node == nullptr) return RealSys::Ioctl(fd, request, arg);
        if (request == failIoctl.request && failIoctl.times != 0) {
            if (failIoctl.times > 0) --failIoctl.times;
            log.push_back("failed ioctl");
            return Fail(failIoctl.error);
        }
        if (node->kind == FakeNode::kTty) return TtyIoctl(node->tty, request, arg);
        if (node->kind == FakeNode::kParport) return ParportIoctl(node->parport, request, arg);
        log.push_back("ioctl");
        return Fail(ENOTTY);
    }

    static std::string Hex(unsigned value) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", value);
        return text;
    }
    static std::string Lines(int bits) {
        std::string text;
        if ((bits & TIOCM_DTR) != 0) text += " DTR";
        if ((bits & TIOCM_RTS) != 0) text += " RTS";
        return text;
    }

private:
    // What TIOCMSET writes, as the kernel has it.
    static constexpr int kOutputs = TIOCM_DTR | TIOCM_RTS | SerialDevice::kOtherOutputs;

    std::string Resolve(const std::string& path) const {
        auto it = links.find(path);
        return it == links.end() ? path : it->second;
    }
    FakeNode* Find(int fd) {
        auto it = fds_.find(fd);
        return it == fds_.end() ? nullptr : &nodes.at(it->second);
    }
    static int Fail(int error) {
        errno = error;
        return -1;
    }

    int TtyIoctl(FakeTty& tty, unsigned long request, void* arg) {
        int* bits = static_cast<int*>(arg);
        switch (request) {
            case TIOCMBIC:
                log.push_back("TIOCMBIC" + Lines(*bits));
                break;
            case TIOCMBIS:
                log.push_back("TIOCMBIS" + Lines(*bits));
                break;
            case TIOCMSET:
                log.push_back("TIOCMSET" + Lines(*bits));
                break;
            case TIOCMGET:
                log.push_back("TIOCMGET");
                break;
            case TIOCGICOUNT:
                log.push_back("TIOCGICOUNT");
                break;
            case TIOCEXCL:
            case TIOCNXCL:
                log.push_back(request == TIOCEXCL ? "TIOCEXCL" : "TIOCNXCL");
                return failWith != 0 ? Fail(failWith) : 0;
            default:
                log.push_back("ioctl");
                return Fail(ENOTTY);
        }
        if (failWith != 0) return Fail(failWith);
        if (request == TIOCGICOUNT) {
            if (!tty.countsChanges) return Fail(EINVAL);
            *static_cast<serial_icounter_struct*>(arg) = tty.counts;
            return 0;
        }
        if (!tty.modemLines) return Fail(ENOTTY);
        if (request == TIOCMBIC) tty.modem &= ~(*bits & kOutputs);
        if (request == TIOCMBIS) tty.modem |= *bits & kOutputs;
        if (request == TIOCMSET) tty.modem = (tty.modem & ~kOutputs) | (*bits & kOutputs);
        if (request == TIOCMGET) *bits = tty.modem;
        return 0;
    }

    int ParportIoctl(FakeParport& port, unsigned long request, void* arg) {
        auto* byte = static_cast<unsigned char*>(arg);
        switch (request) {
            case PPCLAIM:
                log.push_back("PPCLAIM");
                if (failWith != 0) return Fail(failWith);
                if (port.claimError != 0) return Fail(port.claimError);
                port.claimed = true;
                return 0;
            case PPRELEASE:
                log.push_back("PPRELEASE");
                if (failWith != 0) return Fail(failWith);
                port.claimed = false;
                return 0;
            case PPWDATA:
                log.push_back("PPWDATA " + Hex(*byte));
                break;
            case PPWCONTROL:
                log.push_back("PPWCONTROL " + Hex(*byte));
                break;
            case PPRSTATUS:
                log.push_back("PPRSTATUS");
                break;
            case PPRCONTROL:
                log.push_back("PPRCONTROL");
                break;
            default:
                log.push_back("ioctl");
                return Fail(ENOTTY);
        }
        if (failWith != 0) return Fail(failWith);
        if (!port.claimed) return Fail(EINVAL);
        if (request == PPWDATA) port.data = *byte;
        if (request == PPWCONTROL) port.control = *byte;
        if (request == PPRSTATUS) *byte = port.status;
        if (request == PPRCONTROL) *byte = port.control;
        return 0;
    }

    std::map<int, std::string> fds_;
    int nextFd_ = 10000;
};

}  // namespace zor::test
