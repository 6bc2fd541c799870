// One open file descriptor, closed when its owner goes. Move-only: a
// descriptor has exactly one owner, so it is closed exactly once.
#pragma once

#include <utility>

namespace zor::sys {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return Valid(); }
    // Closes the descriptor held, if any.
    void Reset();
    // Closes it and tells how close() went (0, or -1 with errno): a write
    // the kernel could not finish may show only here.
    int Close();

private:
    int fd_ = -1;
};

}  // namespace zor::sys
